#include "SerialScenarios.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "Testing.h"

Want& Want::After(double ms)
{
    MoreThanMs = ms;
    return *this;
}

Want& Want::Within(double ms)
{
    LessThanMs = ms;
    return *this;
}

Want Gives(int result)
{
    Want want;
    want.Result = result;
    return want;
}

Want Reads(const std::string& bytes)
{
    Want want = Gives(static_cast<int>(bytes.size()));
    want.Bytes = bytes;
    return want;
}

Want Names(int port, const std::string& portName)
{
    Want want = Gives(port);
    want.Bytes = portName;
    return want;
}

void PrintTo(const SerialScenario& scenario, std::ostream* out)
{
    *out << scenario.Name;
}

std::string ScenarioName(const testing::TestParamInfo<SerialScenario>& info)
{
    return info.param.Name;
}

namespace {

// The unit's rules, set before the steps.
std::function<std::shared_ptr<void>(kx7sim::SimUnit&, const std::string&)> Rules(
    const std::function<void(kx7sim::SimUnit&)>& set)
{
    return [set](kx7sim::SimUnit& unit, const std::string&) {
        set(unit);
        return nullptr;
    };
}

// The steps after the port is opened on COM3 at 115200 baud and purged.
std::vector<NamedStep> OnOpenPort(std::vector<NamedStep> steps)
{
    steps.insert(steps.begin(), {{"connect", "connect 3 115200", Gives(1)}, {"purge", "flush", Gives(1)}});
    return steps;
}

// The port opens at the speed, takes the unit's number and keeps it while
// open, and closes. The terminal keeps its settings after the port closed.
SerialScenario OpensAt(int speed)
{
    return {"OpensAt" + std::to_string(speed),
            nullptr,
            {{"created", "port", Names(2, "\\\\.\\COM2")},
             {"connect", "connect 3 " + std::to_string(speed), Gives(1)},
             {"named", "port", Names(3, "\\\\.\\COM3")},
             {"open", "connected", Gives(1)},
             {"renumbered while open", "set-port 4", Names(3, "\\\\.\\COM3")},
             {"disconnect", "disconnect", Gives(1)},
             {"closed", "connected", Gives(0)}},
            [speed](kx7sim::SimUnit& unit) {
                EXPECT_EQ(unit.LineSpeed(), speed);
                int fd = open(unit.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                termios settings{};
                ASSERT_EQ(tcgetattr(fd, &settings), 0);
                close(fd);
                ExpectRaw8N1(settings);
            }};
}

// What stands in the port folder as COM<number>, removed after.
using Entry = std::function<void(const std::string& path)>;

// Every call on a port that did not open fails at once. Limits of 20 s tell
// a call that fails at once from one that waits, with seconds to spare for a
// busy machine.
SerialScenario CannotBeOpened(const std::string& name, int number, const Entry& make)
{
    auto fails = [](const std::string& step) { return NamedStep{step, step, Gives(0).Within(5000)}; };
    std::vector<NamedStep> steps{{"connect", "connect " + std::to_string(number) + " 115200", Gives(0).Within(5000)},
                                 fails("connected"),
                                 fails("flush"),
                                 {"long send limit", "output-timeout 20000", Gives(1)},
                                 fails("send ?\\r"),
                                 fails("read 3 20000")};
    return {name,
            [number, make](kx7sim::SimUnit&, const std::string& folder) {
                std::string path = folder + "/com" + std::to_string(number);
                auto remove = [](const std::string& entry) {
                    unlink(entry.c_str());
                    rmdir(entry.c_str());
                };
                remove(path);
                make(path);
                return std::shared_ptr<void>(nullptr, [path, remove](void*) { remove(path); });
            },
            steps,
            nullptr};
}

}  // namespace

std::vector<SerialScenario> SerialScenarios()
{
    const std::string odd = "\n\x11\x13\x7F\xFFX";  // a command of unusual bytes
    const std::string oddReply("\r\n\0\x11\x13\xFF", 6);
    return {
        OpensAt(115200),
        OpensAt(38400),
        CannotBeOpened("NoEntry", 17, [](const std::string&) {}),
        CannotBeOpened("LinkToNothing", 18,
                       [](const std::string& path) { ASSERT_EQ(symlink("/nonexistent/tty", path.c_str()), 0); }),
        CannotBeOpened("NoTerminal", 19, [](const std::string& path) { std::ofstream(path) << "not a terminal"; }),
        CannotBeOpened("Folder", 20, [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }),
        {"PortTwentyOne",
         [](kx7sim::SimUnit&, const std::string& folder) { return std::make_shared<kx7sim::SimUnit>(folder, 21); },
         {{"named", "set-port 21", Names(21, "\\\\.\\COM21")}, {"connect", "connect 21 115200", Gives(1)}},
         nullptr},
        {"BytesPassUnchangedBothWays",
         Rules([odd, oddReply](kx7sim::SimUnit& unit) { unit.Answer(odd, {{0, oddReply}}); }),
         OnOpenPort({{"send", "send " + Escaped(odd + "\r"), Gives(1)}, {"reply", "read 6 5000", Reads(oddReply)}}),
         [odd](kx7sim::SimUnit& unit) { EXPECT_EQ(unit.Bytes(), odd + "\r"); }},
        // The pieces come within 30 ms; the limit leaves a busy machine the
        // rest of two seconds to deliver them.
        {"ReplyInPiecesIsTakenWhole",
         Rules([](kx7sim::SimUnit& unit) { unit.Answer("F?", {{0, "F"}, {15, "3"}, {15, "\r"}}); }),
         OnOpenPort({{"send", "send F?\\r", Gives(1)}, {"reply", "read 3 2000", Reads("F3\r")}}),
         nullptr},
        {"ReadTakesExactlyTheCountAndLeavesTheRest",
         Rules([](kx7sim::SimUnit& unit) { unit.Answer("X", {{0, "ABCDE"}}); }),
         OnOpenPort({{"send", "send X\\r", Gives(1)},
                     {"reply arrives", "sleep 50", Gives(1)},
                     {"first three", "read 3 2000", Reads("ABC")},
                     {"the rest", "read 2 2000", Reads("DE")}}),
         nullptr},
        // A read that waited may have taken the first bytes of a late reply
        // from the port; they are still the next read's, and the purge
        // discards them. A reply complete within the limit is taken, one
        // whose last byte comes a second after it is not: the read must have
        // given up by then, however late its thread runs. The sleep before
        // the purge leaves the last byte a second to arrive.
        {"LimitIsKeptAndALateReplyStaysQueuedUntilThePurge",
         Rules([](kx7sim::SimUnit& unit) {
             unit.Answer("A", {{20, "OK\r"}});
             unit.Answer("B", {{0, "OK"}, {1000, "\r"}});
             unit.Answer("C", {{0, "OK"}, {1000, "\r"}});
             unit.Answer("D", {{0, "OK"}, {1000, "\r"}});
         }),
         OnOpenPort({{"send A", "send A\\r", Gives(1)},
                     {"reply within the limit", "read 3 2000", Reads("OK\r")},
                     {"send B", "send B\\r", Gives(1)},
                     {"reply late", "read 3 50", Reads("").After(50)},
                     {"late reply still queued", "read 3 5000", Reads("OK\r")},
                     {"send C", "send C\\r", Gives(1)},
                     {"reply late again", "read 3 50", Reads("")},
                     {"late reply arrives", "sleep 2000", Gives(1)},
                     {"purge", "flush", Gives(1)},
                     {"nothing after the purge", "read 1 30", Reads("")},
                     {"send D", "send D\\r", Gives(1)},
                     {"part of a reply", "read 3 50", Reads("")},
                     {"a smaller count takes the part", "read 2 2000", Reads("OK")}}),
         nullptr},
        {"SilentLineGivesUpOnlyAfterTheLimit",
         Rules([](kx7sim::SimUnit& unit) { unit.Silent("X"); }),
         OnOpenPort({{"send", "send X\\r", Gives(1)},
                     // a read that goes on; the precision is the benchmark's
                     {"silence", "read 3 50", Reads("").After(50).Within(3000)},
                     {"limit kept", "timeout", Gives(50)}}),
         nullptr},
        // Limits of 20 s tell a call that ends at once from one that waits,
        // with seconds to spare for a busy machine.
        {"DisconnectEndsAReadAtOnceAndLaterCallsFail",
         Rules([](kx7sim::SimUnit& unit) { unit.Silent("X"); }),
         OnOpenPort({{"long send limit", "output-timeout 20000", Gives(1)},
                     {"send", "send X\\r", Gives(1)},
                     {"quit button", "disconnect-after 30", Gives(1)},
                     {"read ended", "read 3 20000", Reads("").After(20).Within(5000)},
                     {"send after", "send X\\r", Gives(0).Within(5000)},
                     {"purge after", "flush", Gives(0).Within(5000)},
                     {"read after", "read 3 20000", Reads("").Within(5000)},
                     {"usable again", "connect 3 115200", Gives(1)}}),
         nullptr},
        // Each gives up after its limit (the send's is 500 ms without
        // progress), and not seconds after it.
        {"UnitGoingAwayDuringAWait",
         Rules([](kx7sim::SimUnit& unit) { unit.GoAwayOn("CZ", 50); }),
         OnOpenPort({{"send", "send CZ\\r", Gives(1)},
                     {"read while it goes", "read 3 300", Reads("").After(300).Within(3000)},
                     {"send to nothing", "send ?\\r", Gives(0).After(500).Within(3000)},
                     {"read from nothing", "read 3 100", Reads("").After(100).Within(3000)}}),
         [](kx7sim::SimUnit& unit) { EXPECT_TRUE(unit.Gone()); }},
    };
}

void RunScenario(const SerialScenario& scenario, kx7sim::SimUnit& unit, const std::string& folder,
                 const SerialDriver& driver)
{
    std::shared_ptr<void> prepared = scenario.Prepare ? scenario.Prepare(unit, folder) : nullptr;
    if (testing::Test::HasFatalFailure()) return;
    std::vector<std::string> steps;
    for (const NamedStep& step : scenario.Steps) steps.push_back(step.Step);
    std::vector<StepOutcome> outcomes = driver(steps);
    ASSERT_EQ(outcomes.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        const NamedStep& step = scenario.Steps[i];
        const StepOutcome& got = outcomes[i];
        SCOPED_TRACE(step.Name + ": " + step.Step);
        if (step.Gives.Result) {
            EXPECT_EQ(got.Result, *step.Gives.Result);
        }
        if (step.Gives.Bytes) {
            EXPECT_EQ(got.Bytes, *step.Gives.Bytes);
        }
        if (step.Gives.MoreThanMs >= 0) {
            EXPECT_GT(got.Ms, step.Gives.MoreThanMs);
        }
        if (step.Gives.LessThanMs >= 0) {
            EXPECT_LT(got.Ms, step.Gives.LessThanMs);
        }
    }
    if (scenario.After) scenario.After(unit);
}
