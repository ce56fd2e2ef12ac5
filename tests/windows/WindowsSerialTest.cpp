// The Windows build's serial component under Wine, against the simulated
// unit published as the prefix's COM3. Each test runs the probe once with
// a script and reads its steps: result, bytes stored, milliseconds taken.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "SimUnit.h"
#include "Testing.h"
#include "Wine.h"

namespace {

struct Step {
    std::string Name;
    int Result = -1;
    double Ms = 0;
    std::string Bytes;
};

// The probe writes bytes as "\r" and "\xNN".
std::string Unescaped(const std::string& text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\r") == 0) {
            bytes += '\r';
            i += 1;
        } else if (text.compare(i, 2, "\\x") == 0) {
            bytes += static_cast<char>(strtol(text.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

std::vector<Step> StepsOf(const std::string& output)
{
    std::vector<Step> steps;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Step step;
        std::string bytes;
        fields >> step.Name >> step.Result >> step.Ms >> bytes;
        step.Bytes = Unescaped(bytes);
        steps.push_back(step);
    }
    return steps;
}

class WindowsSerial : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(access(WindowsProgram("SerialProbe.exe").c_str(), R_OK), 0) << "the Windows build has no probe";
        Unit = std::make_unique<kx7sim::SimUnit>(Prefix().PortFolder(), 3);
    }

    static const WinePrefix& Prefix() { return WinePrefix::Shared(); }

    // Runs the script; every step must have answered.
    std::vector<Step> Run(const std::vector<std::string>& script)
    {
        std::vector<std::string> argv{WindowsProgram("SerialProbe.exe")};
        argv.insert(argv.end(), script.begin(), script.end());
        int exitCode = -1;
        std::string output = Prefix().Run(argv, &exitCode);
        EXPECT_EQ(exitCode, 0) << output;
        std::vector<Step> steps = StepsOf(output);
        EXPECT_EQ(steps.size(), script.size()) << output;
        steps.resize(script.size());
        return steps;
    }

    // The same, on COM3 at 115200 baud, connected and purged first.
    std::vector<Step> RunConnected(std::vector<std::string> script)
    {
        script.insert(script.begin(), {"connect 3 115200", "flush"});
        std::vector<Step> steps = Run(script);
        EXPECT_EQ(steps[0].Result, 1);
        return {steps.begin() + 2, steps.end()};
    }

    std::unique_ptr<kx7sim::SimUnit> Unit;
};

TEST_F(WindowsSerial, PortOpensAtEitherSpeedWithRaw8N1)
{
    for (int speed : {38400, 115200}) {
        SCOPED_TRACE(speed);
        auto steps = Run({"connect 3 " + std::to_string(speed), "connected", "disconnect", "connected"});
        EXPECT_EQ(steps[0].Result, 1);
        EXPECT_EQ(steps[1].Result, 1);
        EXPECT_EQ(steps[3].Result, 0);
        EXPECT_EQ(Unit->LineSpeed(), speed);
        // The terminal keeps the settings after the port closed.
        int fd = open(Unit->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios settings{};
        ASSERT_EQ(tcgetattr(fd, &settings), 0);
        close(fd);
        ExpectRaw8N1(settings);
    }
}

TEST_F(WindowsSerial, PortsThatAreNotThereAreRefused)
{
    std::string folder = Prefix().PortFolder();
    unlink((folder + "/com17").c_str());
    unlink((folder + "/com18").c_str());
    ASSERT_EQ(symlink("/nonexistent/tty", (folder + "/com18").c_str()), 0);
    // Limits of 20 s tell a step that fails at once from one that waits,
    // with seconds to spare for a busy machine.
    for (int number : {17, 18}) {
        SCOPED_TRACE(number);
        auto steps = Run({"connect " + std::to_string(number) + " 115200", "connected", "flush",
                          "output-timeout 20000", "send ?\\r", "read 3 20000"});
        for (const Step& step : steps) {
            if (step.Name == "output-timeout") continue;
            EXPECT_EQ(step.Result, 0) << step.Name;
            EXPECT_LT(step.Ms, 5000) << step.Name;
        }
    }
    unlink((folder + "/com18").c_str());
}

TEST_F(WindowsSerial, PortTwentyOneOpens)
{
    kx7sim::SimUnit unit21(Prefix().PortFolder(), 21);
    EXPECT_EQ(Run({"connect 21 115200"})[0].Result, 1);
}

TEST_F(WindowsSerial, BytesPassUnchangedBothWays)
{
    std::string reply("\r\n\0\x11\x13\xFF", 6);
    Unit->Answer("\n\x11\x13\x7F\xFFX", {{0, reply}});
    auto steps = RunConnected({"send \\x0a\\x11\\x13\\x7f\\xffX\\r", "read 6 5000"});
    EXPECT_EQ(steps[0].Result, 1);
    EXPECT_EQ(steps[1].Bytes, reply);
    EXPECT_EQ(Unit->Bytes(), "\n\x11\x13\x7F\xFFX\r");
}

// The pieces come within 30 ms; the limit leaves a busy machine the rest of
// two seconds to deliver them.
TEST_F(WindowsSerial, ReplyInPiecesIsTakenWhole)
{
    Unit->Answer("F?", {{0, "F"}, {15, "3"}, {15, "\r"}});
    auto steps = RunConnected({"send F?\\r", "read 3 2000"});
    EXPECT_EQ(steps[1].Result, 3);
    EXPECT_EQ(steps[1].Bytes, "F3\r");
}

TEST_F(WindowsSerial, ReadTakesExactlyTheCountAndLeavesTheRest)
{
    Unit->Answer("X", {{0, "ABCDE"}});
    auto steps = RunConnected({"send X\\r", "sleep 50", "read 3 2000", "read 2 2000"});
    EXPECT_EQ(steps[2].Bytes, "ABC");
    EXPECT_EQ(steps[3].Bytes, "DE");
}

// The read that waited took the first bytes of the late reply from the
// port; they are still the next read's, and the purge discards them. A
// reply complete within the limit is taken, one whose last byte comes a
// second after it is not: the read must have given up by then, however late
// its thread runs. The sleep before the purge leaves the last byte a second
// to arrive.
TEST_F(WindowsSerial, LimitIsKeptAndALateReplyStaysQueuedUntilThePurge)
{
    Unit->Answer("A", {{20, "OK\r"}});
    Unit->Answer("B", {{0, "OK"}, {1000, "\r"}});
    Unit->Answer("C", {{0, "OK"}, {1000, "\r"}});
    Unit->Answer("D", {{0, "OK"}, {1000, "\r"}});
    auto steps = RunConnected({"send A\\r", "read 3 2000", "send B\\r", "read 3 50", "read 3 5000", "send C\\r",
                               "read 3 50", "sleep 2000", "flush", "read 1 30", "send D\\r", "read 3 50",
                               "read 2 2000"});
    EXPECT_EQ(steps[1].Bytes, "OK\r");
    EXPECT_EQ(steps[3].Result, 0);
    EXPECT_GT(steps[3].Ms, 50);
    EXPECT_EQ(steps[4].Bytes, "OK\r");
    EXPECT_EQ(steps[6].Result, 0);
    EXPECT_EQ(steps[8].Result, 1);
    EXPECT_EQ(steps[9].Result, 0);
    EXPECT_EQ(steps[11].Result, 0);
    EXPECT_EQ(steps[12].Bytes, "OK");  // a smaller count takes them
}

TEST_F(WindowsSerial, SilentLineGivesUpOnlyAfterTheLimit)
{
    Unit->Silent("X");
    auto steps = RunConnected({"send X\\r", "read 3 50"});
    EXPECT_EQ(steps[1].Result, 0);
    EXPECT_GT(steps[1].Ms, 50);
    EXPECT_LT(steps[1].Ms, 3000);  // a read that goes on; the precision is the benchmark's
}

TEST_F(WindowsSerial, DisconnectEndsAReadAtOnceAndLaterCallsFail)
{
    // Limits of 20 s tell a call that ends at once from one that waits,
    // with seconds to spare for a busy machine.
    Unit->Silent("X");
    auto steps = RunConnected({"output-timeout 20000", "send X\\r", "disconnect-after 30", "read 3 20000",
                               "send X\\r", "flush", "read 3 20000", "connect 3 115200"});
    EXPECT_EQ(steps[3].Result, 0);
    EXPECT_GT(steps[3].Ms, 20);
    EXPECT_LT(steps[3].Ms, 5000);
    for (const Step& step : {steps[4], steps[5], steps[6]}) {
        EXPECT_EQ(step.Result, 0) << step.Name;
        EXPECT_LT(step.Ms, 5000) << step.Name;
    }
    EXPECT_EQ(steps[7].Result, 1);  // the component stays usable
}

TEST_F(WindowsSerial, UnitGoingAwayDuringAWait)
{
    Unit->GoAwayOn("CZ", 50);
    auto steps = RunConnected({"send CZ\\r", "read 3 300", "send ?\\r", "read 3 100"});
    EXPECT_TRUE(Unit->Gone());
    // Each gives up after its limit (the send's is 500 ms without
    // progress), and not seconds after it.
    EXPECT_EQ(steps[1].Result, 0);
    EXPECT_GT(steps[1].Ms, 300);
    EXPECT_LT(steps[1].Ms, 3000);
    EXPECT_EQ(steps[2].Result, 0);
    EXPECT_GT(steps[2].Ms, 500);
    EXPECT_LT(steps[2].Ms, 3000);
    EXPECT_EQ(steps[3].Result, 0);
    EXPECT_GT(steps[3].Ms, 100);
    EXPECT_LT(steps[3].Ms, 3000);
}

}  // namespace
