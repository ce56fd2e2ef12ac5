// The simulated unit serving a terminal device of its own (not a
// pseudo-terminal master): here the slave side of a pseudo-terminal, whose
// master the test speaks through as a port would.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>

#include "Processes.h"
#include "Testing.h"

namespace {

// What arrives at the master within timeoutMs, until count bytes came.
std::string ReadFrom(int master, size_t count, int timeoutMs)
{
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
        pollfd watch{master, POLLIN, 0};
        if (poll(&watch, 1, 50) <= 0) continue;
        char buffer[64];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

TEST(SimDevice, AnswersOnARawTerminalDevice)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    {
        kx7sim::SimUnit unit(ptsname(master));
        EXPECT_EQ(unit.LinkPath(), "");
        // Echo or a carriage return read as a line feed would spoil both.
        ASSERT_EQ(write(master, "?\rU?\r", 5), 5);
        EXPECT_EQ(ReadFrom(master, 7, 5000), "OK\rKX7\r");
        EXPECT_EQ(unit.Commands(), (std::vector<std::string>{"?", "U?"}));
        unit.Silent("V?");
        ASSERT_EQ(write(master, "V?\r", 3), 3);
        ASSERT_TRUE(unit.WaitForCommands(3, 5000));
        EXPECT_EQ(ReadFrom(master, 1, 300), "");
    }
    close(master);
}

// The program as a demonstration runs it, for hours on end: it shows every
// command that the unit received, in order, and keeps no history of them,
// which would grow with every command and be copied for each one.
TEST(SimProgram, ShowsEveryCommandAndKeepsNoHistory)
{
    TempFolder folder;
    std::string shown = folder.Path() + "/shown";
    Child program({"/bin/sh", "-c", "exec \"$0\" --dir \"$1\" >\"$2\"", KX7_SIM_PATH, folder.Path(), shown}, {});
    std::string link = folder.Path() + "/com3";
    ASSERT_TRUE(WaitForPath(link, 10000));
    int port = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(port, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(port, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(port, TCSANOW, &raw), 0);
    auto exchanges = [&](int count) {
        for (int i = 0; i < count; ++i) {
            if (write(port, "?\r", 2) != 2 || ReadFrom(port, 3, 5000) != "OK\r") return false;
        }
        return true;
    };
    ASSERT_TRUE(exchanges(1000));
    long before = StatusKiB(program.Pid(), "VmRSS:");
    ASSERT_TRUE(exchanges(30000));
    [[maybe_unused]] long grownKiB = StatusKiB(program.Pid(), "VmRSS:") - before;
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer's allocator keeps freed memory aside (its quarantine
    // and each thread's caches): the figure tells in an ordinary build only.
    EXPECT_LT(grownKiB, 512) << "from " << before << " KiB";
#endif
    close(port);
    program.Kill(SIGTERM);
    EXPECT_EQ(program.Wait(10000), 0);
    std::ifstream lines(shown);
    int commands = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 3 && line.compare(line.size() - 3, 3, "  ?") == 0) ++commands;
    }
    EXPECT_EQ(commands, 31000);
}

}  // namespace
