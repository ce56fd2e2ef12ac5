// The serial component on termios.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "CPDrvNative.h"
#include "Causes.h"
#include "Clock.h"
#include "DeviceHolders.h"
#include "ExclusiveModes.h"
#include "LockFiles.h"
#include "PortFolder.h"
#include "Refusals.h"
#include "Windows.h"

namespace {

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

// Why open refused the device: EBUSY is a terminal that another program
// holds in exclusive mode, as a user other than root meets it. A link is
// named by where it leads, so that a pulled-out adapter is recognised.
std::string UnopenedText(int error, const std::string& path, const std::string& device, const std::string& com)
{
    switch (error) {
    case EACCES:
    case EPERM: return NotPermittedText(com, device, AccessRemedy(path));
    case EBUSY: return InUseText(com, device, "");
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO: {
        char target[PATH_MAX];
        ssize_t size = readlink(path.c_str(), target, sizeof target - 1);
        return DeviceMissingText(com, size > 0 ? std::string(target, static_cast<size_t>(size)) : device);
    }
    }
    return OpenFailedText(com, device, strerror(error));
}

// Whole milliseconds from now until the moment of the clock, rounded up so
// that a wait of them ends at it or after.
int MillisecondsUntil(int64_t due)
{
    int64_t left = due - ClockMicroseconds();
    return left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
}

}  // namespace

// By its /dev name rather than the port folder's entry.
std::string PortDeviceName(int port)
{
    return DeviceNodeOf(DevicePathOf(port));
}

// A program that holds the port open with no lock of any kind (cat, socat,
// a getty) would share the line. It is refused before it is opened:
// opening it would disturb that program's line.
bool TNativeCommPort::Open(const AnsiString& portName)
{
    int port = PortNumberOf(portName.Bytes());
    std::string com = "COM" + std::to_string(port);
    std::string path = DevicePathOf(port);
    if (path.empty()) {
        Refusal = NoSuchPortText(com);
        return false;
    }
    std::string node = DeviceNodeOf(path);
    pid_t holder = LockingProcess(node);
    if (holder == 0) holder = HolderOf(path);
    if (holder != 0) {
        Refusal = InUseText(com, node, ProgramOf(holder));
        return false;
    }
    return OpenForExclusiveUse(path, node, com);
}

bool TNativeCommPort::IsOpen() const
{
    return Handle >= 0;
}

// Opens for exclusive use, before any setting: flock binds root too and
// vanishes with the process; TIOCEXCL keeps out other openers that are not
// root. A device that is in exclusive mode already belongs to another
// program, also for root; one that cannot tell is no terminal.
bool TNativeCommPort::OpenForExclusiveUse(const std::string& path, const std::string& node, const std::string& com)
{
    const std::string& device = node.empty() ? path : node;
    Handle = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Handle < 0) {
        Refusal = UnopenedText(errno, path, device, com);
        return false;
    }
    int exclusive = 0;
    if (flock(Handle, LOCK_EX | LOCK_NB) != 0) {
        Refusal = InUseText(com, device, ProgramOf(FlockHolderOf(Handle)));
    } else if (!LockNode(node)) {
        Refusal = InUseText(com, device, NodeHandle >= 0 ? ProgramOf(FlockHolderOf(NodeHandle)) : "");
    } else if (ioctl(Handle, TIOCGEXCL, &exclusive) != 0) {
        Refusal = NotSerialText(com, device);
    } else if (exclusive != 0) {
        Refusal = InUseText(com, device, "");
    } else if (!TakeExclusiveMode(Handle)) {
        Refusal = OpenFailedText(com, device, strerror(errno));
    } else {
        Refusal.clear();
        Exclusive = true;
        WakeCount = -1;
        return true;
    }
    Close();
    return false;
}

// A flock binds one inode only. A device opened through a node of its own
// (in the port folder) is also locked by its /dev node, which other programs
// open; this must come before TIOCEXCL, which would keep a non-root opener
// out of the second node. A /dev node that the user may not open is one
// that no program of the user holds either.
bool TNativeCommPort::LockNode(const std::string& node)
{
    if (node.empty()) return true;
    struct stat opened{};
    struct stat named{};
    if (fstat(Handle, &opened) != 0 || stat(node.c_str(), &named) != 0) return false;
    if (opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) return true;
    NodeHandle = open(node.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (NodeHandle < 0) return errno == EACCES;
    return flock(NodeHandle, LOCK_EX | LOCK_NB) == 0;
}

bool TNativeCommPort::ApplyLineSettings(TBaudRate rate, int)
{
    termios settings{};
    if (tcgetattr(Handle, &settings) != 0) return false;
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB);
    settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    settings.c_cc[VSTART] = 17;
    settings.c_cc[VSTOP] = 19;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    speed_t speed = SpeedOf(rate);
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    if (tcsetattr(Handle, TCSANOW, &settings) != 0) return false;
    termios applied{};
    if (tcgetattr(Handle, &applied) != 0 || cfgetospeed(&applied) != speed) return false;
    WakeCount = 1;
    return RaiseDtrAndRts(Handle);
}

bool TNativeCommPort::Purge(bool input, bool output)
{
    return tcflush(Handle, input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH) == 0;
}

// The kernel's queues are of fixed size.
bool TNativeCommPort::SetQueueSizes(int, int)
{
    return true;
}

// A read never blocks on a non-blocking descriptor, nor does a write. A USB
// adapter holds received bytes until its latency timer runs out (16 ms on an
// FTDI chip), and every reply would wait for it; its driver sets the timer
// to 1 ms for low latency. A driver that refuses it (a pseudo-terminal) is
// no refusal of the port.
void TNativeCommPort::SetTimeLimits()
{
    LowLatency = TakeLowLatency(Handle);
}

// Undoes the opening in reverse order, also one that stopped half-way.
void TNativeCommPort::Close()
{
    if (Handle < 0) return;
    if (LowLatency) GiveLowLatencyBack(Handle);
    LowLatency = false;
    if (Exclusive) GiveExclusiveModeBack(Handle);
    Exclusive = false;
    if (NodeHandle >= 0) {
        flock(NodeHandle, LOCK_UN);
        close(NodeHandle);
        NodeHandle = -1;
    }
    flock(Handle, LOCK_UN);
    close(Handle);
    Handle = -1;
}

// A device that has gone away (an adapter pulled out, a pseudo-terminal
// whose other side closed) hangs up.
bool TNativeCommPort::Gone() const
{
    pollfd watch{Handle, POLLIN, 0};
    int rc;
    do {
        rc = poll(&watch, 1, 0);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL));
}

int TNativeCommPort::WaitingToSend(int outBufSize)
{
    int waiting = 0;
    if (ioctl(Handle, TIOCOUTQ, &waiting) != 0) return outBufSize;
    return waiting;
}

// The kernel's count is exact: what it did not take may be written again.
int TNativeCommPort::Write(const char* bytes, int count, int64_t)
{
    ssize_t written;
    do {
        written = write(Handle, bytes, static_cast<size_t>(count));
    } while (written < 0 && errno == EINTR);
    return written > 0 ? static_cast<int>(written) : 0;
}

// A device that has gone away never takes bytes again, and poll would
// return at once for it.
void TNativeCommPort::WaitForRoom(int room, int64_t due)
{
    int timeoutMs = MillisecondsUntil(due);
    if (Gone()) {
        usleep(static_cast<useconds_t>(timeoutMs) * 1000u);
    } else if (room <= 0) {
        usleep(1000);
    } else {
        pollfd watch{Handle, POLLOUT, 0};
        poll(&watch, 1, timeoutMs);
    }
}

int TNativeCommPort::QueuedBytes()
{
    int queued = 0;
    if (ioctl(Handle, FIONREAD, &queued) != 0) return 0;
    return queued;
}

// A device that has gone away hands out nothing, whatever it reports.
int TNativeCommPort::Take(char* buffer, int count)
{
    if (Gone()) return 0;
    ssize_t got = read(Handle, buffer, static_cast<size_t>(count));
    return got > 0 ? static_cast<int>(got) : 0;
}

// The terminal wakes a poll only once VMIN bytes are queued, so a reply
// that is partly in the queue does not wake it early.
void TNativeCommPort::WaitForBytes(int remaining, int64_t due)
{
    int timeoutMs = MillisecondsUntil(due);
    int wake = std::min(remaining, 255);
    if (wake != WakeCount) {
        termios settings{};
        if (tcgetattr(Handle, &settings) == 0) {
            settings.c_cc[VMIN] = static_cast<cc_t>(wake);
            settings.c_cc[VTIME] = 0;
            if (tcsetattr(Handle, TCSANOW, &settings) == 0) WakeCount = wake;
        }
    }
    // The kernel lets a poll wake up to 0.1% of its length late, so a long
    // wait wakes a little early and waits out the rest in shorter steps.
    int sleep = timeoutMs > 10 ? timeoutMs - timeoutMs / 128 - 1 : timeoutMs;
    WaitForMessages(Gone() ? -1 : Handle, sleep);
}

// Nothing is left pending: a poll ends with its call.
void TNativeCommPort::EndRead() {}
