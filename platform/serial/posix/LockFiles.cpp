#include "LockFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The kernel hands out no pid above this (PID_MAX_LIMIT).
constexpr long LargestPid = 4194304;

// The lock file of a /dev node, named as the programs that write them do:
// its path below /dev with '/' as '_'.
std::string LockFileOf(const std::string& node)
{
    const std::string dev = "/dev/";
    if (node.compare(0, dev.size(), dev) != 0) return "";
    std::string name = node.substr(dev.size());
    std::replace(name.begin(), name.end(), '/', '_');
    return "/var/lock/LCK.." + name;
}

struct LockFile {
    std::string Start;
    uid_t Owner = 0;
};

// A FIFO, a link or a device may stand in a lock file's place; opening or
// reading those could block forever, so only a regular file is read.
LockFile ReadLockFile(const std::string& path)
{
    LockFile lock;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return lock;
    struct stat info{};
    char content[40];
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        ssize_t size = read(fd, content, sizeof content);
        if (size > 0) lock.Start.assign(content, static_cast<size_t>(size));
        lock.Owner = info.st_uid;
    }
    close(fd);
    return lock;
}

// The pid that a lock file names: decimal after blanks, or (older programs)
// a binary int of four bytes; 0 when it names none.
pid_t PidOf(const std::string& content)
{
    if (content.size() == sizeof(int) && !(content[0] >= ' ' && content[0] <= '9')) {
        int binary = 0;
        memcpy(&binary, content.data(), sizeof binary);
        return binary >= 1 && binary <= LargestPid ? binary : 0;
    }
    long pid = 0;
    for (size_t i = content.find_first_not_of(' '); i < content.size() && content[i] >= '0' && content[i] <= '9'; ++i) {
        pid = pid * 10 + (content[i] - '0');
        if (pid > LargestPid) return 0;
    }
    return static_cast<pid_t>(pid);
}

bool Alive(pid_t pid)
{
    return kill(pid, 0) == 0 || errno == EPERM;
}

// By any of the process's user ids (real, effective, saved, file system),
// so that a set-user-id program such as cu counts as the user it writes
// its files as.
bool RunsAs(pid_t pid, uid_t user)
{
    char path[32];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char status[4096];
    ssize_t size = read(fd, status, sizeof status - 1);
    close(fd);
    if (size <= 0) return false;
    status[size] = '\0';
    const char* line = strstr(status, "\nUid:");
    unsigned long ids[4];
    if (!line || sscanf(line + 1, "Uid: %lu %lu %lu %lu", &ids[0], &ids[1], &ids[2], &ids[3]) != 4) return false;
    return std::find(std::begin(ids), std::end(ids), static_cast<unsigned long>(user)) != std::end(ids);
}

}  // namespace

pid_t LockingProcess(const std::string& node)
{
    std::string path = LockFileOf(node);
    if (path.empty()) return 0;
    LockFile lock = ReadLockFile(path);
    pid_t pid = PidOf(lock.Start);
    if (pid <= 0 || !Alive(pid)) return 0;
    return lock.Owner == 0 || RunsAs(pid, lock.Owner) ? pid : 0;
}
