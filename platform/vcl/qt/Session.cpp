#include "Session.h"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "Codec.h"
#include "Environment.h"

namespace {

// Descriptors that must be free as the process starts. At its peak the
// tool holds about a dozen besides the standard three (on X11: the
// display's link, the toolkit's wake-ups, the lock, the window's socket
// and a request on it, the signal pipe, the port and the folders read to
// find other holders of it, a shared image, a font file); a desktop
// session adds links to its message bus, input method and accessibility.
// The rest is room to spare.
constexpr rlim_t NeededDescriptors = 64;

// The lowest limit of open files below which `count` descriptors are free.
rlim_t LimitLeavingFree(rlim_t count)
{
    rlim_t fd = 0;
    for (rlim_t free = 0; free < count; ++fd) {
        if (fcntl(static_cast<int>(fd), F_GETFD) == -1 && errno == EBADF) ++free;
    }
    return fd;
}

struct HeldMessage {
    QtMsgType Type;
    std::string Category;
    QString Text;
};

std::vector<HeldMessage> heldMessages;

std::string DisplayNamed()
{
    std::string platform = EnvironmentVariable("QT_QPA_PLATFORM");
    if (!platform.empty()) return "the platform \"" + platform + "\" that QT_QPA_PLATFORM names";
    std::string wayland = EnvironmentVariable("WAYLAND_DISPLAY");
    std::string x = EnvironmentVariable("DISPLAY");
    std::string xDisplay = x.empty() ? "an X display (DISPLAY is not set)" : "the X display \"" + x + "\" (DISPLAY)";
    if (wayland.empty()) return xDisplay;
    return "the Wayland display \"" + wayland + "\" (WAYLAND_DISPLAY) nor " + xDisplay;
}

// The toolkit's own messages while it opens the display wait here: on
// success they are passed on, on failure one line of ours replaces them.
void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        heldMessages.push_back({type, context.category ? context.category : "", text});
        return;
    }
    fprintf(stderr,
            "kx7-cal: cannot open %s. Start it on a running desktop, or under a virtual X server: "
            "xvfb-run -a kx7-cal\n",
            DisplayNamed().c_str());
    std::_Exit(StartFailedExitCode);
}

int signalPipe[2] = {-1, -1};
constexpr int endSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction earlierActions[std::size(endSignals)];

void NoteSignal(int)
{
    int saved = errno;
    char byte = 0;
    (void)!write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void ReserveDescriptors()
{
    rlimit limit{};
    rlim_t needed = LimitLeavingFree(NeededDescriptors);
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) return;
    if (limit.rlim_max >= needed) {
        limit.rlim_cur = needed;
        if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return;
    }
    fprintf(stderr, "kx7-cal: too few open files allowed (ulimit -n %llu, ulimit -Hn %llu): it needs a limit of %llu\n",
            static_cast<unsigned long long>(limit.rlim_cur), static_cast<unsigned long long>(limit.rlim_max),
            static_cast<unsigned long long>(needed));
    std::_Exit(StartFailedExitCode);
}

void OpenTextCodec()
{
    if (OpenCp932Codec()) return;
    fprintf(stderr, "kx7-cal: the C library cannot convert texts of code page 932 (iconv, WINDOWS-31J): %s\n",
            strerror(errno));
    std::_Exit(StartFailedExitCode);
}

QApplication* OpenDisplay(int& argc, char** argv)
{
    QtMessageHandler earlier = qInstallMessageHandler(HoldMessage);
    auto* application = new QApplication(argc, argv);
    qInstallMessageHandler(earlier);
    for (const HeldMessage& held : heldMessages) {
        QMessageLogContext context(nullptr, 0, nullptr, held.Category.c_str());
        earlier(held.Type, context, held.Text);
    }
    heldMessages.clear();
    return application;
}

SessionEndSignals::SessionEndSignals(std::function<void()> close) : FClose(std::move(close))
{
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    FNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Deliver(); });
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(endSignals); ++i) sigaction(endSignals[i], &action, &earlierActions[i]);
}

SessionEndSignals::~SessionEndSignals()
{
    if (!FNotifier) return;
    for (size_t i = 0; i < std::size(endSignals); ++i) sigaction(endSignals[i], &earlierActions[i], nullptr);
    FNotifier.reset();
    close(signalPipe[0]);
    close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void SessionEndSignals::Deliver()
{
    char bytes[16];
    while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    FClose();
}
