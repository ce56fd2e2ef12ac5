/*
 * Helpers for tests that start programs and watch them from outside. Child forks and either execs
 * a command or runs a function, then reaps it by polling waitpid, and XServer starts a private
 * Xvfb through Child and reads back its display number. Most waits are built on Within, which
 * polls a predicate every 10 ms until a deadline. The socket, lock and descriptor checks read
 * /proc (net/unix, pid/fd, pid/status) or briefly probe the file, so a test can see what another
 * program holds without keeping a share of it. TempFolder makes a unique folder under /tmp and
 * removes it with rm -rf.
 */
#include "Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& settings)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
    for (const std::string& setting : settings) {
        // The name keeps its '=', so "FOO=bar" gives "FOO=" and removes "FOO=..." entries but not
        // "FOOD=...". Since "FOO=bar" is longer than "FOO=", it is then appended, while a bare
        // "FOO=" only removes.
        std::string name = setting.substr(0, setting.find('=') + 1);
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [&](const std::string& entry) { return entry.rfind(name, 0) == 0; }),
                          environment.end());
        if (setting.size() > name.size()) environment.push_back(setting);
    }
    return environment;
}

std::vector<char*> NullTerminated(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    // The pointers point into the strings themselves, so `texts` must outlive the result and must
    // not be resized while it is used; this is why it is taken by non-const reference.
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// What the child needs is made before the fork: a test's other threads (a
// simulated unit's) may hold the allocator's lock at that moment.
Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    std::vector<std::string> settings = EnvironmentWith(environment);
    std::vector<std::string> words = argv;
    std::vector<char*> envp = NullTerminated(settings);
    std::vector<char*> args = NullTerminated(words);
    FPid = fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid > 0) return;
    // Only the child gets here. If exec fails, it ends with 127 through _exit, so stdio buffers
    // and exit handlers copied from the test process are not run twice.
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
}

Child::Child(const std::function<int()>& body)
{
    FPid = fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    // The exit code that waitpid reports keeps only the low 8 bits of body's result.
    if (FPid == 0) _exit(body());
}

Child::~Child()
{
    // Kills and then reaps, so no zombie outlives the object.
    if (Running()) {
        Kill(SIGKILL);
        Wait(5000);
    }
}

int Child::Wait(int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Once reaped, the status is cached and returned without calling waitpid again, because a pid
    // cannot be waited for twice.
    while (FStatus < 0) {
        int status = 0;
        pid_t done = waitpid(FPid, &status, WNOHANG);
        if (done == FPid) {
            // For example, SIGKILL (9) gives 137, which is what PressureTest expects as 128 +
            // SIGKILL.
            FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // waitpid is asked before the deadline check, so a timeout of 0, as Running uses, still
        // gives one real look.
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return FStatus;
}

bool Child::Running()
{
    return Wait(0) < 0;
}

void Child::Kill(int signal)
{
    // Signals only an unreaped child, because after reaping the pid may already belong to another
    // process.
    if (FStatus < 0) kill(FPid, signal);
}

// A server resets when its last client leaves, and a program that connects
// meanwhile finds no display: tests start one program after another.
XServer::XServer()
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    // The pipe's write end is not close-on-exec, so Xvfb inherits it and writes its display number
    // there through -displayfd.
    FServer = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-noreset", "-screen", "0",
                                 "1024x768x24", "-nolisten", "tcp"},
        std::vector<std::string>{});
    // The parent drops its copy of the write end, so the read returns 0 instead of blocking
    // forever if Xvfb ends without writing.
    close(pipeFds[1]);
    char number[16] = {};
    ssize_t got = read(pipeFds[0], number, sizeof number - 1);
    close(pipeFds[0]);
    if (got <= 0) throw std::runtime_error("Xvfb did not start");
    // "0\n" becomes ":0". The buffer is zeroed and at most 15 bytes are read, so it stays
    // terminated for strcspn.
    FDisplay = ":" + std::string(number, strcspn(number, "\n"));
}

XServer::~XServer() = default;

std::vector<std::string> XServer::VisibleWindows(const std::string& pattern) const
{
    std::string ids = Shell("DISPLAY=" + FDisplay + " xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null");
    std::vector<std::string> found;
    // Each id ends with '\n', and any text after the last newline is dropped.
    for (size_t start = 0, end; (end = ids.find('\n', start)) != std::string::npos; start = end + 1) {
        found.push_back(ids.substr(start, end - start));
    }
    return found;
}

std::string Shell(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    // A failed popen gives the same empty result as a command with no output, and the exit status
    // is never looked at.
    if (!pipe) return output;
    char buffer[256];
    while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    pclose(pipe);
    return output;
}

bool Within(int timeoutMs, const std::function<bool()>& done)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The predicate is checked before the deadline, so one that already holds returns true even
    // with a timeout of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool WaitForPath(const std::string& path, int timeoutMs)
{
    return Within(timeoutMs, [&] {
        struct stat info{};
        // lstat also counts a socket file or a dangling symlink as present.
        return lstat(path.c_str(), &info) == 0;
    });
}

bool WaitForListener(const std::string& socketPath, int timeoutMs)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and one byte is held back, so sun_path stays terminated, and longer
    // paths are cut short.
    strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    return Within(timeoutMs, [&] {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Only a live listener accepts; a socket file left behind by a killed program refuses.
        // Each probe counts as a connection to the program, which WaitUntilListening avoids.
        bool answered = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return answered;
    });
}

namespace {

// The local sockets at the path: inode and whether it listens, as the
// kernel's table shows them; a connection that a listener took shows the
// listener's path.
std::vector<std::pair<std::string, bool>> SocketsAt(const std::string& socketPath)
{
    std::vector<std::pair<std::string, bool>> sockets;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, path;
        // The columns are Num, RefCount, Protocol, Flags, Type, St, Inode and Path. Unnamed
        // sockets have no path, so theirs stays empty.
        fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
        // This is the flag bit that the kernel sets on a socket in the listening state.
        bool listening = (std::stoul(flags, nullptr, 16) & 0x10000) != 0;
        if (path == socketPath) sockets.push_back({inode, listening});
    }
    return sockets;
}

}  // namespace

std::set<std::string> ListeningSockets(const std::string& socketPath)
{
    std::set<std::string> inodes;
    for (const auto& [inode, listening] : SocketsAt(socketPath)) {
        if (listening) inodes.insert(inode);
    }
    return inodes;
}

bool WaitUntilListening(const std::string& socketPath, int timeoutMs)
{
    return Within(timeoutMs, [&] { return !ListeningSockets(socketPath).empty(); });
}

int ConnectionsAt(const std::string& socketPath)
{
    int connections = 0;
    // Entries at the path that are not listening are connections that the listener accepted.
    for (const auto& socket : SocketsAt(socketPath)) connections += socket.second ? 0 : 1;
    return connections;
}

// A lock of our own that the other program's would refuse is let go at
// once; the other program's flock waits for it meanwhile.
bool WaitUntilLocked(const std::string& path, int timeoutMs)
{
    return Within(timeoutMs, [&] {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        // EWOULDBLOCK means another open file holds the lock. If the lock was taken here instead,
        // closing fd releases it at once. A file that cannot be opened counts as not locked.
        bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        close(fd);
        return held;
    });
}

bool Holds(pid_t pid, const std::set<std::string>& inodes)
{
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (!fds) return false;
    bool holds = false;
    while (dirent* entry = readdir(fds)) {
        char target[64] = {};
        // readlink does not terminate its result; the zeroed buffer and the size minus one keep it
        // terminated.
        if (readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1) <= 0) continue;
        std::string link = target;
        // "socket:[12345]" gives "12345": the prefix is 8 characters, and one more is dropped for
        // ']'.
        if (link.rfind("socket:[", 0) == 0 && inodes.count(link.substr(8, link.size() - 9))) holds = true;
    }
    closedir(fds);
    return holds;
}

int DescriptorsOf(pid_t pid, const std::string& path)
{
    struct stat device{};
    // Matching is by st_rdev, so any path that names the same character device counts; a path that
    // is not a character device gives 0.
    if (stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return 0;
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (!fds) return 0;
    int count = 0;
    while (dirent* entry = readdir(fds)) {
        struct stat held{};
        if (entry->d_name[0] == '.' || stat((folder + "/" + entry->d_name).c_str(), &held) != 0) continue;
        if (S_ISCHR(held.st_mode) && held.st_rdev == device.st_rdev) ++count;
    }
    closedir(fds);
    return count;
}

int QueuedAt(const std::string& device)
{
    struct stat wanted{};
    if (stat(device.c_str(), &wanted) != 0) return -1;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return -1;
    int queued = -1;
    while (dirent* entry = readdir(fds)) {
        struct stat held{};
        int fd = atoi(entry->d_name);
        // The listing's own descriptor is skipped, and names starting with '.' are skipped before
        // atoi is used.
        if (entry->d_name[0] == '.' || fd == dirfd(fds) || fstat(fd, &held) != 0) continue;
        // The first descriptor on the device decides the result. FIONREAD gives the bytes waiting
        // to be read, and after a failed ioctl or no match the value is reset to -1.
        if (S_ISCHR(held.st_mode) && held.st_rdev == wanted.st_rdev && ioctl(fd, FIONREAD, &queued) == 0) break;
        queued = -1;
    }
    closedir(fds);
    return queued;
}

bool WaitUntilQueued(const std::string& device, int count, int timeoutMs)
{
    return Within(timeoutMs, [&] { return QueuedAt(device) >= count; });
}

std::unique_ptr<Child> HoldingProgram(const std::string& command, const std::string& path)
{
    // "exec" replaces the shell, so the Child's pid is the command's own. `path` comes after the
    // -c string and becomes $0.
    auto program = std::make_unique<Child>(std::vector<std::string>{"/bin/sh", "-c", "exec " + command, path},
                                           std::vector<std::string>{});
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (DescriptorsOf(program->Pid(), path) == 0) {
        // Returning null destroys the Child, which kills the program if it is still running.
        if (!program->Running() || std::chrono::steady_clock::now() > end) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return program;
}

int OpenDescriptors()
{
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (dirent* entry = readdir(fds)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(fds);
    // opendir's own descriptor appears in the listing, so it is taken off.
    return count - 1;  // the listing itself
}

long StatusKiB(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // "VmRSS:    1234 kB" gives 1234, because atol skips the spaces and stops at " kB". A
        // missing field or process gives 0.
        if (line.rfind(field, 0) == 0) return atol(line.c_str() + strlen(field));
    }
    return 0;
}

TempFolder::TempFolder()
{
    char path[] = "/tmp/kx7-test-XXXXXX";
    // mkdtemp replaces the XXXXXX with unique characters and creates the folder with mode 0700.
    if (!mkdtemp(path)) throw std::runtime_error("mkdtemp failed");
    FPath = path;
}

TempFolder::~TempFolder()
{
    std::string command = "rm -rf '" + FPath + "'";
    (void)!system(command.c_str());
}
