/*
 * Puts into the operator's words who holds a device and what would give access to it. ProgramOf
 * reads a process's short name from /proc. AccessRemedy compares the device's group with the
 * groups of this login and of the user database, then advises joining the group, logging in again,
 * or asking the administrator.
 */
#include "Causes.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

std::string NameOf(pid_t pid)
{
    char path[32];
    snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char name[64];
    ssize_t size = read(fd, name, sizeof name);
    close(fd);
    if (size <= 0) return "";
    std::string text(name, static_cast<size_t>(size));
    // The kernel ends the name in comm with a newline; text is not empty here because size is
    // positive.
    if (text.back() == '\n') text.pop_back();
    return text;
}

// The groups of this login, which a group joined since does not change.
bool SessionHas(gid_t group)
{
    if (getegid() == group) return true;
    // The first call, with size 0, returns the count of groups; a failure (-1) gives an empty
    // vector.
    std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    int count = getgroups(static_cast<int>(groups.size()), groups.data());
    return count > 0 && std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

// The groups that the user database gives the user now.
bool DatabaseHas(const passwd& user, gid_t group)
{
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When 64 is too few, getgrouplist fails and sets count to the number it needs, so it is tried
    // once more at that size.
    if (getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) return false;
    }
    return std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

const std::string AskAdministrator = u8"このパソコンの管理者に、開けるようにしてもらって下さい。";

}  // namespace

std::string ProgramOf(pid_t pid)
{
    if (pid <= 0) return "";
    std::string process = u8"プロセス " + std::to_string(pid);
    std::string name = NameOf(pid);
    return name.empty() ? process : name + " (" + process + ")";
}

// Root's own group gives no advice: joining it would give far more.
std::string AccessRemedy(const std::string& path)
{
    struct stat device{};
    if (stat(path.c_str(), &device) != 0) return AskAdministrator;
    const passwd* user = getpwuid(geteuid());
    const group* owners = getgrgid(device.st_gid);
    bool groupMayOpen = (device.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    // If this login is already in the group, group membership is not what is missing, so only the
    // administrator can help.
    if (!user || !owners || device.st_gid == 0 || !groupMayOpen || SessionHas(device.st_gid)) {
        return AskAdministrator;
    }
    std::string name = user->pw_name;
    std::string group = owners->gr_name;
    if (DatabaseHas(*user, device.st_gid)) {
        return name + u8" はグループ " + group + u8" に加えてありますが、このログインにはまだ効いていません。\n"
                                                u8"ログインし直して下さい。";
    }
    return u8"グループ " + group + u8" の人が開けます。次のコマンドで " + name +
           u8" を加えて、ログインし直して下さい:\nsudo adduser " + name + " " + group;
}
