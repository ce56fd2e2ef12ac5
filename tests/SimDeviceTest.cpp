// The simulated unit serving a terminal device of its own (not a
// pseudo-terminal master): here the slave side of a pseudo-terminal, whose
// master the test speaks through as a port would.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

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

}  // namespace
