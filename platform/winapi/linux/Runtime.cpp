/*
 * Picks a per-user folder for runtime entries. With lstat it checks that the folder is an absolute
 * directory owned by the user with mode 0700, and that the entry is absent or is the user's own
 * non-link. XDG_RUNTIME_DIR is tried before a fallback under TMPDIR. It also checks the uid of a
 * connected socket's peer.
 */
#include "Runtime.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Environment.h"

namespace {

bool Private(const std::string& folder)
{
    struct stat info{};
    return !folder.empty() && folder[0] == '/' && lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == getuid() && (info.st_mode & 0777) == 0700;
}

// An entry that another user left (only root can put one into a private
// folder) is neither taken over nor trusted.
bool Free(const std::string& path)
{
    struct stat info{};
    // When lstat fails, the entry counts as free only if it is missing; any other error, such as
    // lacking search permission, rejects it.
    if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    return info.st_uid == getuid() && !S_ISLNK(info.st_mode);
}

bool Usable(const std::string& folder, const std::string& entry)
{
    return Private(folder) && Free(folder + "/" + entry);
}

std::string FallbackFolder()
{
    std::string temp = EnvironmentVariable("TMPDIR");
    if (temp.empty() || temp[0] != '/') temp = "/tmp";
    return temp + "/kx7-cal-" + std::to_string(getuid());
}

}  // namespace

std::string RuntimePath(const std::string& name)
{
    std::string entry = name;
    for (char& c : entry) {
        if (c == '/') c = '_';
    }
    std::string folder = EnvironmentVariable("XDG_RUNTIME_DIR");
    if (Usable(folder, entry)) return folder + "/" + entry;
    folder = FallbackFolder();
    // mkdir's result is ignored: an existing folder is fine, and Usable then decides whether
    // whatever is there will do.
    mkdir(folder.c_str(), 0700);
    if (Usable(folder, entry)) return folder + "/" + entry;
    return "";
}

std::string ApplicationWindowPath(const std::string& title)
{
    return RuntimePath(title + ".window");
}

bool PeerIsThisUser(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == getuid();
}
