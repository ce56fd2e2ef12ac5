// The serial component against the simulated unit on a pseudo-terminal.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QTimer>

#include <chrono>
#include <fstream>

#include "CPDrv.h"
#include "PortFolder.h"
#include "Testing.h"

namespace {

using kx7sim::Piece;
using Clock = std::chrono::steady_clock;

// Fractions count: a limit of 50 ms is kept when 50.2 ms have passed.
double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Serial : public ::testing::Test {
protected:
    void SetUp() override { Unit = std::make_unique<kx7sim::SimUnit>(Ports.Path(), 3); }

    // A component opened on COM3 at the given speed.
    std::unique_ptr<TCommPortDriver> Open(TBaudRate rate = br115200)
    {
        auto port = std::make_unique<TCommPortDriver>(nullptr);
        port->SetPort(3);
        port->SetBaudRate(rate);
        EXPECT_TRUE(port->Connect());
        return port;
    }

    std::string Read(TCommPortDriver& port, int count, int limit)
    {
        char buffer[64] = {};
        int got = port.ReadData_inTime(buffer, count, limit);
        return std::string(buffer, static_cast<size_t>(got));
    }

    PortFolderFixture Ports;
    std::unique_ptr<kx7sim::SimUnit> Unit;
};

TEST_F(Serial, PortNumberNamesTheDeviceAndTheSpeedIsApplied)
{
    TCommPortDriver port(nullptr);
    EXPECT_EQ(port.Port, 2);
    EXPECT_EQ(port.PortName, AnsiString("\\\\.\\COM2"));
    for (auto [rate, speed] : {std::pair{br115200, 115200}, std::pair{br38400, 38400}}) {
        port.SetPort(3);
        port.SetBaudRate(rate);
        ASSERT_TRUE(port.Connect());
        EXPECT_EQ(port.PortName, AnsiString("\\\\.\\COM3"));
        EXPECT_EQ(Unit->LineSpeed(), speed);
        port.SetPort(4);  // ignored while open
        EXPECT_EQ(port.Port, 3);
        port.Disconnect();
        EXPECT_FALSE(port.Connected());
    }
}

TEST(PortFolder, WhereComNumbersAreLookedUp)
{
    TempFolder config;
    std::string ports = config.Path() + "/kx7-cal/ports";
    ASSERT_EQ(system(("mkdir -p '" + ports + "'").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (ports + "/com7").c_str()), 0);
    const char* comDir = getenv("KX7_COM_DIR");
    std::string saved = comDir ? comDir : "";
    unsetenv("KX7_COM_DIR");
    setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    EXPECT_EQ(PortFolder(), ports);
    EXPECT_EQ(DevicePathOf(7), ports + "/com7");
    setenv("KX7_COM_DIR", "/elsewhere", 1);
    EXPECT_EQ(PortFolder(), "/elsewhere");
    unsetenv("XDG_CONFIG_HOME");
    if (!saved.empty()) setenv("KX7_COM_DIR", saved.c_str(), 1);
    EXPECT_EQ(DevicePathOf(0), "");
    // Without an entry: the machine's serial devices in Wine's order.
    if (access("/dev/ttyS0", F_OK) == 0) {
        EXPECT_EQ(DevicePathOf(1), "/dev/ttyS0");
    }
    for (auto [name, number] : {std::pair{"\\\\.\\COM3", 3}, std::pair{"\\\\.\\COM21", 21},
                                std::pair{"\\\\.\\COM", 0}, std::pair{"COM3", 0}, std::pair{"\\\\.\\COM3x", 0}}) {
        EXPECT_EQ(PortNumberOf(name), number) << name;
    }
}

TEST_F(Serial, LineIsRaw8N1WithoutFlowControl)
{
    auto port = Open();
    int fd = open(Unit->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) GTEST_SKIP() << "the exclusive port cannot be opened a second time here";
    termios settings{};
    ASSERT_EQ(tcgetattr(fd, &settings), 0);
    close(fd);
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

TEST_F(Serial, BytesPassUnchangedBothWays)
{
    auto port = Open();
    std::string odd = "\n\x11\x13\x7F\xFFX";  // a command of unusual bytes
    Unit->Answer(odd, {{0, std::string("\r\n\0\x11\x13\xFF", 6)}});
    ASSERT_TRUE(port->SendZString((odd + "\r").c_str()));
    EXPECT_EQ(Read(*port, 6, 500), std::string("\r\n\0\x11\x13\xFF", 6));
    EXPECT_EQ(Unit->Bytes(), odd + "\r");
}

TEST_F(Serial, PortsThatCannotBeOpened)
{
    std::string folder = Ports.Path();
    ASSERT_EQ(symlink("/nonexistent/tty", (folder + "/com5").c_str()), 0);
    std::ofstream(folder + "/com6") << "not a terminal";
    ASSERT_EQ(mkdir((folder + "/com7").c_str(), 0700), 0);
    for (int number : {5, 6, 7}) {
        SCOPED_TRACE(number);
        TCommPortDriver port(nullptr);
        port.SetPort(number);
        EXPECT_FALSE(port.Connect());
        EXPECT_FALSE(port.Connected());
    }
}

TEST_F(Serial, PortHeldElsewhereIsRefused)
{
    auto first = Open();
    TCommPortDriver second(nullptr);
    second.SetPort(3);
    EXPECT_FALSE(second.Connect());
    first->Disconnect();
    EXPECT_TRUE(second.Connect());
}

TEST_F(Serial, PortLockedByAnotherProgramIsRefused)
{
    std::string lock = "/var/lock/LCK.." + Unit->SlavePath().substr(Unit->SlavePath().rfind('/') + 1);
    std::ofstream file(lock);
    if (!file) GTEST_SKIP() << "cannot write " << lock;
    file << "      " << getpid() << "\n";
    file.close();
    TCommPortDriver port(nullptr);
    port.SetPort(3);
    EXPECT_FALSE(port.Connect());
    std::ofstream(lock) << "  99999999\n";  // no such process: a stale lock
    EXPECT_TRUE(port.Connect());
    unlink(lock.c_str());
}

TEST_F(Serial, PortTwentyOne)
{
    kx7sim::SimUnit unit21(Ports.Path(), 21);
    TCommPortDriver port(nullptr);
    port.SetPort(21);
    EXPECT_EQ(port.PortName, AnsiString("\\\\.\\COM21"));
    EXPECT_TRUE(port.Connect());
}

TEST_F(Serial, ReplyInPiecesIsTakenWhole)
{
    auto port = Open();
    Unit->Answer("F?", {{0, "F"}, {15, "3"}, {15, "\r"}});
    ASSERT_TRUE(port->SendZString("F?\r"));
    EXPECT_EQ(Read(*port, 3, 200), "F3\r");
}

TEST_F(Serial, LimitIsKeptAndALateReplyStaysQueuedUntilThePurge)
{
    auto port = Open();
    Unit->Answer("A", {{20, "OK\r"}});
    ASSERT_TRUE(port->SendZString("A\r"));
    EXPECT_EQ(Read(*port, 3, 50), "OK\r");

    Unit->Answer("B", {{0, "OK"}, {150, "\r"}});
    ASSERT_TRUE(port->SendZString("B\r"));
    auto start = Clock::now();
    EXPECT_EQ(Read(*port, 3, 50), "");
    EXPECT_GT(MsSince(start), 50);
    EXPECT_EQ(Read(*port, 3, 500), "OK\r");  // nothing took it meanwhile

    Unit->Answer("C", {{0, "OK"}, {150, "\r"}});
    ASSERT_TRUE(port->SendZString("C\r"));
    EXPECT_EQ(Read(*port, 3, 50), "");
    usleep(200000);
    EXPECT_TRUE(port->FlushBuffers(true, true));
    EXPECT_EQ(Read(*port, 1, 30), "");
}

TEST_F(Serial, ReadTakesExactlyTheCountAndLeavesTheRest)
{
    auto port = Open();
    Unit->Answer("X", {{0, "ABCDE"}});
    ASSERT_TRUE(port->SendZString("X\r"));
    EXPECT_EQ(Read(*port, 3, 200), "ABC");
    EXPECT_EQ(Read(*port, 2, 0), "DE");
}

TEST_F(Serial, SilentLineGivesUpOnlyAfterTheLimit)
{
    auto port = Open();
    Unit->Silent("X");
    ASSERT_TRUE(port->SendZString("X\r"));
    auto start = Clock::now();
    EXPECT_EQ(Read(*port, 3, 50), "");
    double waited = MsSince(start);
    EXPECT_GT(waited, 50);
    EXPECT_LT(waited, 1000);
    EXPECT_EQ(port->InputTimeout, 50);
}

TEST_F(Serial, DisconnectEndsAReadAtOnceAndLaterCallsFail)
{
    auto port = Open();
    Unit->Silent("X");
    ASSERT_TRUE(port->SendZString("X\r"));
    QTimer::singleShot(30, [&] { port->Disconnect(); });
    auto start = Clock::now();
    EXPECT_EQ(Read(*port, 3, 5000), "");
    EXPECT_LT(MsSince(start), 1000);
    start = Clock::now();
    EXPECT_FALSE(port->SendZString("X\r"));
    EXPECT_FALSE(port->FlushBuffers(true, true));
    EXPECT_EQ(Read(*port, 3, 5000), "");
    EXPECT_LT(MsSince(start), 100);
    EXPECT_TRUE(port->Connect());  // the component stays usable
}

TEST_F(Serial, UnitGoingAwayDuringAWait)
{
    auto port = Open();
    Unit->GoAwayOn("CZ", 50);
    ASSERT_TRUE(port->SendZString("CZ\r"));
    auto start = Clock::now();
    EXPECT_EQ(Read(*port, 3, 300), "");
    double waited = MsSince(start);
    EXPECT_GT(waited, 300);
    EXPECT_LT(waited, 2000);
    EXPECT_TRUE(Unit->Gone());
    start = Clock::now();
    EXPECT_FALSE(port->SendZString("?\r"));
    EXPECT_LT(MsSince(start), 2000);
}

}  // namespace
