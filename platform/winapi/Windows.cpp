/*
 * Implements the Windows calls the tool uses on top of POSIX and Qt. A named mutex becomes an
 * exclusive flock on a file from MutexPath, and OpenMutexA hands a lock it took to the next
 * CreateMutexA through PendingMutex, so the two must be called in that order. FindWindowA connects
 * a local socket at the running copy's path, and ShowWindow and SetForegroundWindow each write one
 * text line to that connection. Message boxes go to a presenter when one is set, and otherwise to
 * a Qt box.
 */
#include "Windows.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "QtText.h"
#include "Forms.h"

namespace {

// What a handle stands for: a held lock, or the link to a running copy's
// application window.
struct KernelObject {
    // -1 when the handle only records that another process holds the lock, so CloseHandle closes
    // no descriptor for it.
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
    // -1 while no lock is pending.
    static int fd = -1;
    return fd;
}

std::string MutexPath(const char* name)
{
    return RuntimePath(std::string(name) + ".mutex");
}

bool Send(HWND window, const std::string& line)
{
    // Success needs send to write the whole line in one call, and MSG_NOSIGNAL makes a closed peer
    // a failed return instead of SIGPIPE.
    if (!window) return FALSE;
    int fd = static_cast<KernelObject*>(window)->Fd;
    return send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()) ? TRUE : FALSE;
}

std::string Environment(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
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
    // Seconds and nanoseconds are combined in 64 bits and then cut to 32, so 4,294,967,296 ms
    // becomes 0.
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}

// A box without an owner blocks its caller until OK, and only its caller:
// the main window stays usable, and its handlers run meanwhile.
int MessageBoxA(HWND, const char* text, const char* caption, UINT type)
{
    // A set presenter replaces the box entirely, and its return value is passed back.
    if (Presenter()) return Presenter()(AnsiString(text), AnsiString(caption), type);
    QMessageBox box((type & MB_ICONERROR) ? QMessageBox::Critical : QMessageBox::NoIcon, ToQString(caption),
                    ToQString(text), QMessageBox::Ok);
    // A non-modal box with its own event loop: exec returns when finished fires, however the box
    // was closed, and the call then reports IDOK.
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
    // No primary screen, or any index other than the two screen sizes, gives 0.
    if (!screen) return 0;
    QRect size = screen->geometry();
    if (index == SM_CXSCREEN) return size.width();
    if (index == SM_CYSCREEN) return size.height();
    return 0;
}

HANDLE OpenMutexA(DWORD, BOOL, const char* name)
{
    // O_NOFOLLOW refuses a symbolic link at the path, and the file is kept afterwards because only
    // its lock matters.
    int fd = open(MutexPath(name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    int rc;
    // flock is retried when a signal interrupts it.
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        // A lock left by an earlier OpenMutexA without a CreateMutexA after it is released before
        // the new one is kept.
        if (PendingMutex() >= 0) close(PendingMutex());
        PendingMutex() = fd;
        return nullptr;
    }
    // Only a lock held elsewhere yields a handle; any other flock failure returns null, as a free
    // lock does, but keeps no lock.
    bool held = errno == EWOULDBLOCK;
    close(fd);
    return held ? new KernelObject{-1} : nullptr;
}

HANDLE CreateMutexA(SECURITY_ATTRIBUTES* attributes, BOOL, const char* name)
{
    int fd = PendingMutex();
    // Taking the pending lock clears it, so a second CreateMutexA has to lock the file again.
    PendingMutex() = -1;
    if (fd < 0) {
        fd = open(MutexPath(name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Without a pending lock the file is locked here, and a lock held by another process makes
        // this return null.
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (fd >= 0) close(fd);
            return nullptr;
        }
    }
    // Clearing FD_CLOEXEC lets child processes inherit the descriptor, and with it the lock.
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

HWND FindWindowA(const char*, const char* title)
{
    std::string path = ApplicationWindowPath(AnsiString(title));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit sun_path together with its terminating null; a longer path finds no
    // window.
    if (path.size() >= sizeof address.sun_path) return nullptr;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // A missing or refused socket means no running copy answers.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return nullptr;
    }
    FoundWindows().push_back(std::make_unique<KernelObject>(KernelObject{fd}));
    return FoundWindows().back().get();
}

BOOL ShowWindow(HWND window, int command)
{
    // Any command other than SW_SHOWNORMAL fails without sending anything.
    if (command != SW_SHOWNORMAL) return FALSE;
    return Send(window, std::string(ShowNormalRequest) + "\n");
}

BOOL SetForegroundWindow(HWND window)
{
    // An unset variable gives an empty field, so the line always has three tab-separated fields
    // before its newline.
    return Send(window, std::string(ForegroundRequest) + "\t" + Environment("XDG_ACTIVATION_TOKEN") + "\t" +
                            Environment("DESKTOP_STARTUP_ID") + "\n");
}
