#include "DeviceHolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The device numbers of pseudo-terminals (UNIX98_PTY_SLAVE_MAJOR and the
// majors after it). Each devpts instance (a container has its own) numbers
// its terminals from 0, so a number names one only within its instance.
constexpr unsigned FirstPseudoTerminalMajor = 136;
constexpr unsigned PseudoTerminalMajors = 8;

bool SameDevice(const struct statx& held, const struct stat& port)
{
    if (!S_ISCHR(held.stx_mode) || makedev(held.stx_rdev_major, held.stx_rdev_minor) != port.st_rdev) return false;
    bool pseudoTerminal = held.stx_rdev_major >= FirstPseudoTerminalMajor &&
                          held.stx_rdev_major < FirstPseudoTerminalMajor + PseudoTerminalMajors;
    return !pseudoTerminal || makedev(held.stx_dev_major, held.stx_dev_minor) == port.st_dev;
}

// Calls visit with the directory and the name of each entry whose name is
// a number (the processes in /proc, the descriptors in /proc/<pid>/fd),
// until it returns true. The entries are read straight into a buffer on
// the stack, with no allocation: the scan runs before every opening.
template <class Visit>
bool AnyNumberedEntry(int at, const char* path, Visit visit)
{
    int folder = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    alignas(dirent64) char entries[8192];
    bool found = false;
    ssize_t size;
    while (!found && (size = getdents64(folder, entries, sizeof entries)) > 0) {
        for (ssize_t next = 0; next < size && !found;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + next);
            next += entry->d_reclen;
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') found = visit(folder, entry->d_name);
        }
    }
    close(folder);
    return found;
}

}  // namespace

// A descriptor is looked at through its link in /proc, which leads to the
// open file itself. AT_STATX_DONT_SYNC: a file on a network mount is
// described from what the kernel knows, and its server, which may be
// unreachable, is not asked.
// This process itself is passed over: a port that it holds already is
// locked by it, and a second opening meets that lock.
pid_t HolderOf(const std::string& path)
{
    struct stat port{};
    if (stat(path.c_str(), &port) != 0 || !S_ISCHR(port.st_mode)) return 0;
    char self[16];
    snprintf(self, sizeof self, "%d", static_cast<int>(getpid()));
    pid_t holder = 0;
    AnyNumberedEntry(AT_FDCWD, "/proc", [&](int proc, const char* pid) {
        if (strcmp(pid, self) == 0) return false;
        char descriptors[NAME_MAX + sizeof "/fd"];
        snprintf(descriptors, sizeof descriptors, "%s/fd", pid);
        bool held = AnyNumberedEntry(proc, descriptors, [&](int folder, const char* fd) {
            struct statx opened{};
            return statx(folder, fd, AT_STATX_DONT_SYNC, STATX_TYPE, &opened) == 0 && SameDevice(opened, port);
        });
        if (held) holder = static_cast<pid_t>(strtol(pid, nullptr, 10));
        return held;
    });
    return holder;
}

// A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 812 00:1a:5 0 EOF", the
// file by its file system's device (in hex) and its inode. A lock that
// another one waits for comes with lines "1: -> FLOCK ..." of the waiters.
pid_t FlockHolderOf(int fd)
{
    struct stat file{};
    if (fstat(fd, &file) != 0) return 0;
    FILE* locks = fopen("/proc/locks", "re");
    if (!locks) return 0;
    pid_t holder = 0;
    char line[256];
    while (!holder && fgets(line, sizeof line, locks)) {
        char kind[16];
        int pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%lu", kind, &pid, &major, &minor, &inode) != 5) continue;
        if (strcmp(kind, "FLOCK") == 0 && pid > 0 && makedev(major, minor) == file.st_dev && inode == file.st_ino) {
            holder = pid;
        }
    }
    fclose(locks);
    return holder;
}
