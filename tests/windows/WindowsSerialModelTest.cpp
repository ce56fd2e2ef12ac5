// The Windows build's serial component, unchanged, on a model of a real
// PC's clock, timers and driver (PcModel.h), run under Wine by
// SerialModelProbe.exe in virtual time: the time limits at every phase of
// the system tick, and the faults of real drivers. Wine's own clock, timers
// and serial driver play no part.
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Testing.h"
#include "Wine.h"

namespace {

using ModelRun = std::map<std::string, std::string>;

class SerialOnAModelPc : public ::testing::Test {
protected:
    // The probe runs once for every test of the program.
    static const std::vector<ModelRun>& Runs()
    {
        static const std::vector<ModelRun> runs = [] {
            std::vector<ModelRun> parsed;
            int exitCode = -1;
            std::string output = WinePrefix::Shared().Run({WindowsProgram("SerialModelProbe.exe")}, &exitCode);
            EXPECT_EQ(exitCode, 0) << output;
            std::istringstream lines(output);
            for (std::string line; std::getline(lines, line);) {
                std::istringstream words(line);
                ModelRun run;
                words >> run["kind"];
                for (std::string word; words >> word;) {
                    size_t equals = word.find('=');
                    if (equals != std::string::npos) run[word.substr(0, equals)] = word.substr(equals + 1);
                }
                parsed.push_back(run);
            }
            return parsed;
        }();
        return runs;
    }

    // The runs of a kind whose words have these values.
    static std::vector<ModelRun> RunsOf(const std::string& kind, const ModelRun& with = {})
    {
        std::vector<ModelRun> found;
        for (const ModelRun& run : Runs()) {
            bool matches = run.at("kind") == kind;
            for (const auto& word : with) matches = matches && run.count(word.first) && run.at(word.first) == word.second;
            if (matches) found.push_back(run);
        }
        return found;
    }

    static ModelRun OnlyRun(const std::string& kind, const ModelRun& with)
    {
        std::vector<ModelRun> found = RunsOf(kind, with);
        EXPECT_EQ(found.size(), 1u) << kind;
        return found.empty() ? ModelRun{} : found[0];
    }

    void SetUp() override
    {
        ASSERT_EQ(access(WindowsProgram("SerialModelProbe.exe").c_str(), R_OK), 0) << "the Windows build has no probe";
    }
};

double Number(const ModelRun& run, const std::string& key)
{
    return run.count(key) ? std::stod(run.at(key)) : -1e9;
}

std::string Described(const ModelRun& run)
{
    std::string text;
    for (const auto& word : run) text += word.first + "=" + word.second + " ";
    return text;
}

// 3 limits, 25 phases of the tick, with and without window messages, silent
// or with a reply complete 1 ms before the limit. A silent unit is given up
// on strictly after the limit, with a high-resolution timer within a
// millisecond, with a plain one within a tick.
TEST_F(SerialOnAModelPc, LimitsAreKeptAtEveryPhaseOfTheSystemTick)
{
    for (const char* clock : {"high-resolution", "plain-timer"}) {
        double lateness = std::string(clock) == "high-resolution" ? 1.0 : 15.625 + 1.0;
        std::vector<ModelRun> runs = RunsOf("limit", {{"clock", clock}});
        EXPECT_EQ(runs.size(), 300u) << clock;
        for (const ModelRun& run : runs) {
            SCOPED_TRACE(Described(run));
            double limit = Number(run, "limit");
            if (run.at("reply") == "1") {
                EXPECT_EQ(run.at("got"), "OK\\r");
            } else {
                EXPECT_EQ(run.at("got"), "-");
                EXPECT_GT(Number(run, "elapsed"), limit);
                EXPECT_LE(Number(run, "elapsed"), limit + lateness);
            }
        }
    }
}

// The same loops measuring with a counter that moves in system ticks, as
// GetTickCount does: the model shows the early give-ups and lost replies
// that such a clock causes on a real PC.
TEST_F(SerialOnAModelPc, ATickCounterWouldGiveUpEarlyAndLoseReplies)
{
    int early = 0;
    int lost = 0;
    for (const ModelRun& run : RunsOf("limit", {{"clock", "tick-counter"}, {"limit", "50"}})) {
        if (run.at("reply") == "1") lost += run.at("got") != "OK\\r";
        if (run.at("reply") == "0") early += Number(run, "elapsed") <= 50;
    }
    EXPECT_GT(early, 0);
    EXPECT_GT(lost, 0);
}

// A write is let finish and its bytes never go twice: not when the driver
// reports 0 bytes for a write it put on the line, not when it takes longer
// than its own time limit. A write that the driver never ends, even when
// cancelled, gives up within the send's limit and the bounded cancel, and
// the next send starts no other write on it.
TEST_F(SerialOnAModelPc, WritesAreLetFinishAndNeverSentTwice)
{
    ModelRun zero = OnlyRun("write", {{"fault", "zero-report"}});
    EXPECT_EQ(zero["line"], "CZ\\r?\\r") << Described(zero);
    EXPECT_EQ(zero["sent"], "0");
    ModelRun slow = OnlyRun("write", {{"fault", "slow"}});
    EXPECT_EQ(slow["line"], "CZ\\r?\\r") << Described(slow);
    EXPECT_EQ(slow["sent"], "1");
    EXPECT_EQ(slow["next"], "1");
    ModelRun stuck = OnlyRun("write", {{"fault", "never-ends"}});
    EXPECT_EQ(stuck["line"], "CZ\\r") << Described(stuck);
    EXPECT_EQ(stuck["sent"], "0");
    EXPECT_GT(Number(stuck, "elapsed"), 500);
    EXPECT_LE(Number(stuck, "elapsed"), 500 + 2 * 50 + 1);
    EXPECT_EQ(stuck["next"], "0");
    EXPECT_LE(Number(stuck, "next-elapsed"), 500 + 1);
    for (const ModelRun& run : RunsOf("write")) EXPECT_EQ(run.at("violations"), "0") << Described(run);
}

// A read that gives up does so within its limit and the bounded cancel,
// also on a driver that ignores the cancel and the abort; the next read
// starts none on the call still under way and takes its reply as it comes
// (within the 3 ms by which a late driver completes it), also from a driver
// that shows the bytes as queued before it completes the read, or that
// shows none queued at all.
TEST_F(SerialOnAModelPc, ReadsGiveUpBoundedAndNeverStartOnACallUnderWay)
{
    std::vector<ModelRun> runs = RunsOf("read");
    EXPECT_EQ(runs.size(), 6u);
    for (const ModelRun& run : runs) {
        SCOPED_TRACE(Described(run));
        EXPECT_EQ(run.at("first"), "-");
        EXPECT_GT(Number(run, "elapsed"), 50);
        EXPECT_LE(Number(run, "elapsed"), 50 + 2 * 50 + 1);
        EXPECT_EQ(run.at("second"), "OK\\r");
        EXPECT_LE(Number(run, "second-elapsed"), 10 + 3 + 1);
        EXPECT_EQ(run.at("violations"), "0");
    }
}

// An adapter pulled out, during a wait or while the port is idle, with each
// error that drivers give for it: the handle is closed at the first call
// that fails, the operation fails as on a port that stopped working (the
// read at its limit, the send after 500 ms), and the adapter plugged in
// meanwhile opens for the next connection check.
TEST_F(SerialOnAModelPc, APulledAdapterIsLetGoAndOpensWhenPluggedInAgain)
{
    std::vector<ModelRun> runs = RunsOf("gone");
    EXPECT_EQ(runs.size(), 9u);
    for (const ModelRun& run : runs) {
        SCOPED_TRACE(Described(run));
        bool idle = run.at("idle") == "1";
        if (!idle) {
            EXPECT_EQ(run.at("got"), "-");
            EXPECT_GT(Number(run, "read-elapsed"), 6000);
            EXPECT_LE(Number(run, "read-elapsed"), 6001);
        }
        EXPECT_GE(Number(run, "closed-after"), 0);
        EXPECT_LE(Number(run, "closed-after"), idle ? 100.001 : 0.001);
        EXPECT_EQ(run.at("sent"), "0");
        EXPECT_GT(Number(run, "send-elapsed"), 500);
        EXPECT_EQ(run.at("open"), "1");
        EXPECT_EQ(run.at("reconnected"), "1");
        EXPECT_EQ(run.at("violations"), "0");
    }
}

}  // namespace
