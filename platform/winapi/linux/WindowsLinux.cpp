#include "Windows.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Codec.h"
#include "Environment.h"
#include "Runtime.h"

namespace {

// What a handle stands for: a held lock, or the link to a running copy's
// application window.
struct KernelObject {
    int Fd;
};

// A window handle is never closed; its link lives as long as the process.
std::vector<std::unique_ptr<KernelObject>>& FoundWindows()
{
    static std::vector<std::unique_ptr<KernelObject>> windows;
    return windows;
}

// The lock that OpenMutexA took for the CreateMutexA that follows.
int& PendingMutex()
{
    static int fd = -1;
    return fd;
}

std::string MutexPath(const char* name)
{
    return RuntimePath(std::string(name) + ".mutex");
}

// The lock file of a named mutex: only a regular file of the user's, never
// one reached through a link. -1 when there is none such.
int OpenLockFile(const char* name)
{
    std::string path = MutexPath(name);
    if (path.empty()) return -1;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat info{};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

// How long a second copy waits for a running copy to take its connection
// or its request: a copy that is stopped, or frozen in a blocked call,
// never does.
constexpr DWORD AnswerLimitMs = 2000;

enum class Listener { Connected, NotTaking, Absent };

// A non-blocking connect to a listener whose queue is full fails at once
// with EAGAIN; no listener at all is ENOENT or ECONNREFUSED. A listener of
// another user is none of ours: it is told nothing.
Listener Connect(int fd, const sockaddr_un& address)
{
    DWORD start = GetTickCount();
    while (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EAGAIN && errno != EINTR) return Listener::Absent;
        if (GetTickCount() - start > AnswerLimitMs) return Listener::NotTaking;
        usleep(10000);
    }
    return PeerIsThisUser(fd) ? Listener::Connected : Listener::Absent;
}

bool SendAll(int fd, const std::string& line)
{
    DWORD start = GetTickCount();
    for (size_t sent = 0; sent < line.size();) {
        ssize_t done = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (done >= 0) {
            sent += static_cast<size_t>(done);
            continue;
        }
        DWORD waited = GetTickCount() - start;
        if ((errno != EAGAIN && errno != EINTR) || waited > AnswerLimitMs) return false;
        pollfd writable{fd, POLLOUT, 0};
        poll(&writable, 1, static_cast<int>(AnswerLimitMs - waited));
    }
    return true;
}

// A window that does not take a request is not given another.
BOOL Send(HWND window, const std::string& line)
{
    if (!window) return FALSE;
    int& fd = static_cast<KernelObject*>(window)->Fd;
    if (fd < 0) return FALSE;
    if (SendAll(fd, line)) return TRUE;
    close(fd);
    fd = -1;
    return FALSE;
}

// The toolkit takes these out of the environment as it starts; the running
// copy needs them as this program was given them.
const std::string ActivationToken = EnvironmentVariable("XDG_ACTIVATION_TOKEN");
const std::string StartupId = EnvironmentVariable("DESKTOP_STARTUP_ID");

// A null text is an empty one.
std::string BytesOf(const char* text)
{
    return text ? text : "";
}

QString QStringOf(const char* cp932)
{
    return QString::fromStdString(Utf8FromCp932(BytesOf(cp932)));
}

TMessageBoxPresenter& Presenter()
{
    static TMessageBoxPresenter presenter;
    return presenter;
}

}  // namespace

DWORD GetTickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}

// A box without an owner blocks its caller until OK, and only its caller:
// the main window stays usable, and its handlers run meanwhile.
int MessageBoxA(HWND, const char* text, const char* caption, UINT type)
{
    if (Presenter()) return Presenter()(BytesOf(text), BytesOf(caption), type);
    QMessageBox box((type & MB_ICONERROR) ? QMessageBox::Critical : QMessageBox::NoIcon, QStringOf(caption),
                    QStringOf(text), QMessageBox::Ok);
    box.setWindowModality(Qt::NonModal);
    QEventLoop dismissed;
    QObject::connect(&box, &QMessageBox::finished, &dismissed, &QEventLoop::quit);
    box.show();
    dismissed.exec();
    return IDOK;
}

void SetMessageBoxPresenter(TMessageBoxPresenter presenter)
{
    Presenter() = std::move(presenter);
}

int GetSystemMetrics(int index)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 0;
    QRect size = screen->geometry();
    if (index == SM_CXSCREEN) return size.width();
    if (index == SM_CYSCREEN) return size.height();
    return 0;
}

HANDLE OpenMutexA(DWORD, BOOL, const char* name)
{
    int fd = OpenLockFile(name);
    if (fd < 0) return nullptr;
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        if (PendingMutex() >= 0) close(PendingMutex());
        PendingMutex() = fd;
        return nullptr;
    }
    bool held = errno == EWOULDBLOCK;
    close(fd);
    return held ? new KernelObject{-1} : nullptr;
}

HANDLE CreateMutexA(SECURITY_ATTRIBUTES* attributes, BOOL, const char* name)
{
    int fd = PendingMutex();
    PendingMutex() = -1;
    if (fd < 0) {
        fd = OpenLockFile(name);
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (fd >= 0) close(fd);
            fprintf(stderr,
                    "%s: no private runtime folder for the lock %s (see XDG_RUNTIME_DIR and TMPDIR): "
                    "a second copy will not be refused\n",
                    program_invocation_short_name, name);
            return nullptr;
        }
    }
    if (attributes && attributes->bInheritHandle) fcntl(fd, F_SETFD, 0);
    return new KernelObject{fd};
}

BOOL CloseHandle(HANDLE handle)
{
    if (!handle) return FALSE;
    auto* object = static_cast<KernelObject*>(handle);
    if (object->Fd >= 0) close(object->Fd);
    delete object;
    return TRUE;
}

// A window that is there but does not take the connection in time is still
// found, without a link: the refusal stands, its requests go nowhere.
HWND FindWindowA(const char*, const char* title)
{
    std::string path = ApplicationWindowPath(title);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return nullptr;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    Listener listener = Connect(fd, address);
    if (listener != Listener::Connected) {
        close(fd);
        fd = -1;
    }
    if (listener == Listener::Absent) return nullptr;
    FoundWindows().push_back(std::make_unique<KernelObject>(KernelObject{fd}));
    return FoundWindows().back().get();
}

BOOL ShowWindow(HWND window, int command)
{
    if (command != SW_SHOWNORMAL) return FALSE;
    return Send(window, std::string(ShowNormalRequest) + "\n");
}

BOOL SetForegroundWindow(HWND window)
{
    return Send(window, std::string(ForegroundRequest) + "\t" + ActivationToken + "\t" + StartupId + "\n");
}

// A precise timer: the toolkit's coarse ones may be tens of milliseconds
// late.
void WaitForMessages(int fd, int timeoutMs)
{
    QTimer deadline;
    deadline.setTimerType(Qt::PreciseTimer);
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    std::unique_ptr<QSocketNotifier> readable;
    if (fd >= 0) readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
