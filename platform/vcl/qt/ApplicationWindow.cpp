#include "ApplicationWindow.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Runtime.h"

struct TApplicationWindow::Peer {
    std::unique_ptr<QSocketNotifier> Readable;
    std::string Pending;
};

TApplicationWindow::TApplicationWindow(const std::string& path, THandler handler)
    : FPath(path), FHandler(std::move(handler))
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    FListener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FListener < 0) return;
    unlink(path.c_str());
    mode_t mask = umask(077);
    bool listening = bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     listen(FListener, 8) == 0;
    umask(mask);
    if (!listening) {
        close(FListener);
        FListener = -1;
        return;
    }
    FSpare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    FAccepting = std::make_unique<QSocketNotifier>(FListener, QSocketNotifier::Read);
    QObject::connect(FAccepting.get(), &QSocketNotifier::activated, [this] { Accept(); });
}

TApplicationWindow::~TApplicationWindow()
{
    for (auto& peer : FPeers) {
        peer.second->Readable.reset();
        close(peer.first);
    }
    FAccepting.reset();
    if (FListener >= 0) {
        close(FListener);
        unlink(FPath.c_str());
    }
    if (FSpare >= 0) close(FSpare);
}

void TApplicationWindow::Accept()
{
    int fd = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        HangUp();
        return;
    }
    if (fd < 0) return;
    if (!PeerIsThisUser(fd)) {
        close(fd);
        return;
    }
    auto peer = std::make_unique<Peer>();
    peer->Readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(peer->Readable.get(), &QSocketNotifier::activated, [this, fd] { Read(fd); });
    FPeers[fd] = std::move(peer);
}

// With no descriptor left a connection cannot be taken: it would stay
// pending and wake the loop at once on every pass. The spare descriptor
// makes room to take it and hang up; the second copy has shown its refusal
// all the same, only its requests go nowhere. Should another thread take
// that room first, the window takes no more requests, and later copies are
// refused after their wait for it.
void TApplicationWindow::HangUp()
{
    if (FSpare >= 0) {
        close(FSpare);
        int fd = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) close(fd);
        FSpare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (FSpare < 0) FAccepting->setEnabled(false);
}

void TApplicationWindow::Read(int fd)
{
    Peer& peer = *FPeers.at(fd);
    char buffer[512];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) peer.Pending.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = peer.Pending.find('\n')) != std::string::npos;) {
        std::vector<std::string> request;
        std::string line = peer.Pending.substr(0, end);
        peer.Pending.erase(0, end + 1);
        for (size_t start = 0;;) {
            size_t tab = line.find('\t', start);
            request.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        FHandler(request);
    }
    // The peer is gone, or sends more than any request holds.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR) || peer.Pending.size() > 4096) {
        // This runs inside the notifier's own signal: it may go only later.
        peer.Readable->setEnabled(false);
        peer.Readable.release()->deleteLater();
        FPeers.erase(fd);
        close(fd);
    }
}
