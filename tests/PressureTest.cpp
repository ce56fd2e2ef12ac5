// The single-instance guard under pressure: many copies started at the
// same instant, and a running copy killed and started again.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "Testing.h"

namespace {

const std::string Tool = KX7_CAL_PATH;

// Inodes of the listening local sockets bound to a path that ends so.
std::set<std::string> ListeningSockets(const std::string& suffix)
{
    std::set<std::string> inodes;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, path;
        fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
        bool listening = (std::stoul(flags, nullptr, 16) & 0x10000) != 0;
        if (listening && path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            inodes.insert(inode);
        }
    }
    return inodes;
}

// Whether the process holds one of the sockets.
bool Holds(pid_t pid, const std::set<std::string>& inodes)
{
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (!fds) return false;
    bool holds = false;
    while (dirent* entry = readdir(fds)) {
        char target[64] = {};
        if (readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1) <= 0) continue;
        std::string link = target;
        if (link.rfind("socket:[", 0) == 0 && inodes.count(link.substr(8, link.size() - 9))) holds = true;
    }
    closedir(fds);
    return holds;
}

// A copy that passed the guard listens as the application window; the
// refused ones wait in their box (which nobody closes offscreen) or end.
TEST(Pressure, TwentyCopiesAtOnceTwentyTimes)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TempFolder runtime;
        std::vector<std::unique_ptr<Child>> copies;
        for (int i = 0; i < 20; ++i) {
            copies.push_back(std::make_unique<Child>(
                std::vector<std::string>{Tool},
                std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime.Path(), "QT_QPA_PLATFORM=offscreen"}));
        }
        ASSERT_TRUE(WaitForListener(runtime.Path() + "/KX7_Cal.window", 20000));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::set<std::string> listening = ListeningSockets("/KX7_Cal.window");
        size_t running = 0;
        for (auto& copy : copies) {
            int code = copy->Wait(0);
            EXPECT_TRUE(code == -1 || code == 1) << code;
            if (code == -1 && Holds(copy->Pid(), listening)) ++running;
        }
        EXPECT_EQ(running, 1u);
    }
}

TEST(Pressure, KilledAndStartedAgainTwentyTimes)
{
    TempFolder runtime;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Child copy({Tool}, {"XDG_RUNTIME_DIR=" + runtime.Path(), "QT_QPA_PLATFORM=offscreen"});
        // Started: its window answers on the socket that only the guard's
        // holder opens; a refused copy would have ended with 1.
        // The socket of a killed copy stays behind; the new copy replaces it.
        ASSERT_TRUE(WaitForListener(runtime.Path() + "/KX7_Cal.window", 20000));
        EXPECT_EQ(copy.Wait(300), -1);
        copy.Kill(SIGKILL);
        EXPECT_EQ(copy.Wait(5000), 128 + SIGKILL);
    }
}

}  // namespace
