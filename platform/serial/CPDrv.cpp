#include "CPDrv.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PortFolder.h"
#include "Windows.h"

namespace {

// Another program (minicom, or one built on Qt) holds the device when a
// UUCP lock file names a live process. Such files are read, never written.
bool LockedByLiveProcess(const std::string& path)
{
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) return false;
    const char* name = strrchr(real, '/');
    std::string lockPath = std::string("/var/lock/LCK..") + (name ? name + 1 : real);
    FILE* file = fopen(lockPath.c_str(), "rb");
    if (!file) return false;
    char content[64] = {};
    size_t size = fread(content, 1, sizeof content - 1, file);
    fclose(file);
    long pid = 0;
    if (size == sizeof(int) && !(content[0] >= ' ' && content[0] <= '9')) {
        int binary = 0;
        memcpy(&binary, content, sizeof binary);
        pid = binary;
    } else {
        pid = strtol(content, nullptr, 10);
    }
    if (pid <= 0) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

speed_t SpeedOf(TBaudRate rate)
{
    switch (rate) {
    case br38400: return B38400;
    case br115200: return B115200;
    case br9600: break;
    }
    return B9600;
}

// A port without modem lines (a pseudo-terminal) answers ENOTTY, older
// kernels EINVAL; neither is a refusal.
bool RaiseDtrAndRts(int fd)
{
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(fd, TIOCMBIS, &lines) == 0) return true;
    return errno == ENOTTY || errno == EINVAL;
}

int TicksSince(DWORD start)
{
    return static_cast<int>(GetTickCount() - start);
}

}  // namespace

TCommPortDriver::TCommPortDriver(TComponent* AOwner) : TComponent(AOwner) {}

TCommPortDriver::~TCommPortDriver()
{
    Disconnect();
}

void TCommPortDriver::SetPort(int port)
{
    if (Connected()) return;
    Port = port;
    if (port != 0) PortName = AnsiString("\\\\.\\COM") + IntToStr(port);
}

void TCommPortDriver::SetBaudRate(TBaudRate rate)
{
    BaudRate = rate;
    if (Connected()) ApplyLineSettings();
}

bool TCommPortDriver::Connect()
{
    FDisconnected = false;
    if (Connected()) return true;
    std::string path = DevicePathOf(PortNumberOf(PortName.Bytes()));
    if (path.empty() || LockedByLiveProcess(path)) return false;
    if (!OpenDevice(path)) return false;
    if (!ApplyLineSettings() || tcflush(FHandle, TCIOFLUSH) != 0) {
        CloseDevice();
        return false;
    }
    // The kernel's queues are of fixed size and a read never blocks on a
    // non-blocking descriptor, so the queue sizes and the port's own time
    // limits need no setting here.
    return true;
}

// Opens for exclusive use: flock binds root too and vanishes with the
// process; TIOCEXCL keeps out other openers that are not root.
bool TCommPortDriver::OpenDevice(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        flock(fd, LOCK_UN);
        close(fd);
        return false;
    }
    FHandle = fd;
    FExclusive = true;
    FWakeCount = -1;
    return true;
}

bool TCommPortDriver::ApplyLineSettings()
{
    termios settings{};
    if (tcgetattr(FHandle, &settings) != 0) return false;
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB);
    settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    settings.c_cc[VSTART] = 17;
    settings.c_cc[VSTOP] = 19;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    speed_t speed = SpeedOf(BaudRate);
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    if (tcsetattr(FHandle, TCSANOW, &settings) != 0) return false;
    termios applied{};
    if (tcgetattr(FHandle, &applied) != 0 || cfgetospeed(&applied) != speed) return false;
    FWakeCount = 1;
    return RaiseDtrAndRts(FHandle);
}

// Undoes the opening in reverse order.
void TCommPortDriver::CloseDevice()
{
    if (FHandle < 0) return;
    if (FExclusive) ioctl(FHandle, TIOCNXCL);
    FExclusive = false;
    flock(FHandle, LOCK_UN);
    close(FHandle);
    FHandle = -1;
}

bool TCommPortDriver::FlushBuffers(bool inBuf, bool outBuf)
{
    if (!Connected()) return false;
    int queues = inBuf && outBuf ? TCIOFLUSH : inBuf ? TCIFLUSH : outBuf ? TCOFLUSH : -1;
    if (queues < 0) return true;
    return tcflush(FHandle, queues) == 0;
}

// A device that has gone away (an adapter pulled out, a pseudo-terminal
// whose other side closed) hangs up.
bool TCommPortDriver::Gone() const
{
    pollfd watch{FHandle, POLLIN, 0};
    int rc;
    do {
        rc = poll(&watch, 1, 0);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL));
}

int TCommPortDriver::QueuedBytes() const
{
    int queued = 0;
    if (ioctl(FHandle, FIONREAD, &queued) != 0) return 0;
    return queued;
}

int TCommPortDriver::WaitingToSend() const
{
    int waiting = 0;
    if (ioctl(FHandle, TIOCOUTQ, &waiting) != 0) return OutBufSize;
    return waiting;
}

bool TCommPortDriver::SendZString(const char* text)
{
    if (!Connected()) return false;
    const char* next = text;
    size_t remaining = strlen(text);
    DWORD progress = GetTickCount();
    while (remaining > 0) {
        int room = OutBufSize - WaitingToSend();
        if (room > 0) {
            ssize_t written = write(FHandle, next, std::min(remaining, static_cast<size_t>(room)));
            if (written > 0) {
                next += written;
                remaining -= static_cast<size_t>(written);
                progress = GetTickCount();
                continue;
            }
            if (written < 0 && errno == EINTR) continue;
        }
        int waited = TicksSince(progress);
        if (waited > OutputTimeout) break;
        WaitForRoom(room, OutputTimeout + 1 - waited);
    }
    return remaining == 0;
}

// Sleeps until the port may take bytes again or the time is up. A device
// that has gone away never will, and poll would return at once for it.
void TCommPortDriver::WaitForRoom(int room, int timeoutMs)
{
    if (Gone()) {
        usleep(static_cast<useconds_t>(timeoutMs) * 1000u);
    } else if (room <= 0) {
        usleep(1000);
    } else {
        pollfd watch{FHandle, POLLOUT, 0};
        poll(&watch, 1, timeoutMs);
    }
}

int TCommPortDriver::ReadData_inTime(char* buffer, int count, int timeoutMs)
{
    InputTimeout = timeoutMs;
    if (!Connected()) return 0;
    int stored = 0;
    DWORD start = GetTickCount();
    while (stored < count) {
        Application->ProcessMessages();
        if (FDisconnected || !Connected()) return stored;
        int remaining = count - stored;
        if (!Gone() && QueuedBytes() >= remaining) {
            ssize_t got = read(FHandle, buffer + stored, static_cast<size_t>(remaining));
            if (got > 0) {
                stored += static_cast<int>(got);
                start = GetTickCount();
                continue;
            }
        }
        int waited = TicksSince(start);
        if (waited > InputTimeout) break;
        WaitForBytes(remaining, InputTimeout + 1 - waited);
    }
    return stored;
}

// Sleeps until the remaining count is queued, a window message arrives or
// the time is up. The terminal wakes a poll only once VMIN bytes are
// queued, so a reply that is partly in the queue does not wake it early.
void TCommPortDriver::WaitForBytes(int remaining, int timeoutMs)
{
    int wake = std::min(remaining, 255);
    if (wake != FWakeCount) {
        termios settings{};
        if (tcgetattr(FHandle, &settings) == 0) {
            settings.c_cc[VMIN] = static_cast<cc_t>(wake);
            settings.c_cc[VTIME] = 0;
            if (tcsetattr(FHandle, TCSANOW, &settings) == 0) FWakeCount = wake;
        }
    }
    // The kernel lets a poll wake up to 0.1% of its length late, so a long
    // wait wakes a little early and waits out the rest in shorter steps.
    int sleep = timeoutMs > 10 ? timeoutMs - timeoutMs / 128 - 1 : timeoutMs;
    Application->WaitForMessages(Gone() ? -1 : FHandle, sleep);
}

void TCommPortDriver::Disconnect()
{
    FDisconnected = true;
    CloseDevice();
}
