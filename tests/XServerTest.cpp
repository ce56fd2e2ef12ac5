// The built program in a real X server, driven with the mouse at the
// places of its window description, against the simulated unit; and on
// displays that do not answer.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "Codec.h"
#include "Testing.h"

namespace {

using Commands = std::vector<std::string>;

class OnX : public ::testing::Test {
protected:
    // Starts the built program on the server and finds its window.
    std::unique_ptr<Child> StartTool(const std::vector<std::string>& arguments = {},
                                     const std::vector<std::string>& settings = {})
    {
        std::vector<std::string> argv{KX7_CAL_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment{"DISPLAY=" + Server->Display(), "QT_QPA_PLATFORM=xcb",
                                             "KX7_COM_DIR=" + Ports.Path(), "XDG_RUNTIME_DIR=" + Runtime.Path()};
        environment.insert(environment.end(), settings.begin(), settings.end());
        auto tool = std::make_unique<Child>(argv, environment);
        // A busy machine may take many seconds to start a program.
        Window.clear();
        Within(60000, [&] {
            std::vector<std::string> found = Server->VisibleWindows(Utf8FromCp932("^KX7 設定/校正プログラム$"));
            if (!found.empty()) Window = found[0];
            return !Window.empty();
        });
        if (Window.empty()) return nullptr;
        std::istringstream geometry(X("getwindowgeometry --shell " + Window));
        Size.clear();
        for (std::string line; std::getline(geometry, line);) {
            if (line.rfind("X=", 0) == 0) WindowX = std::stoi(line.substr(2));
            if (line.rfind("Y=", 0) == 0) WindowY = std::stoi(line.substr(2));
            if (line.rfind("WIDTH=", 0) == 0 || line.rfind("HEIGHT=", 0) == 0) Size += line + " ";
        }
        return tool;
    }

    std::string X(const std::string& arguments) { return Shell("DISPLAY=" + Server->Display() + " xdotool " + arguments); }

    // Clicks the middle of a control given by its place in the window.
    void ClickAt(int left, int top, int width, int height)
    {
        X("mousemove --sync " + std::to_string(WindowX + left + width / 2) + " " +
          std::to_string(WindowY + top + height / 2) + " click 1");
    }

    // The connection check, as set-up: the unit has answered its five
    // commands and the port is left open. The unit answers normally, so
    // only a reply that the busy machine delivered after its 50 ms limit
    // fails it; the check's box is then answered and the check run again.
    // The unit's log holds the check's commands.
    void Connect(kx7sim::SimUnit& unit)
    {
        for (int attempt = 0; attempt < Attempts; ++attempt) {
            unit.ClearLog();
            ClickAt(380, 272, 75, 25);  // 接続確認
            std::vector<std::string> box;
            Within(20000, [&] {
                box = Server->VisibleWindows("^KX7 Cal$");
                return !box.empty() || (unit.Commands().size() == 5 && unit.WaitUntilAnswered(0));
            });
            if (box.empty() && unit.Commands().size() == 5) return;
            if (!box.empty()) X("windowfocus --sync " + box[0] + " key Return");
            Within(20000, [&] { return Server->VisibleWindows("^KX7 Cal$").empty(); });
        }
        FAIL() << "no connection check got through";
    }

    // Clicks ゼロ校正 once the check is over, as the unit's log shows: the
    // tool may take the check's last reply a while after the unit gave it,
    // and the button is enabled only then. True once the unit has received
    // "SON" and "CZ" after the check's five; false when the check did not
    // connect after all (a late last reply), or the zero calibration stopped
    // short of "CZ" (a late reply to "SON").
    bool StartZeroCalibration(kx7sim::SimUnit& unit)
    {
        for (int click = 0; click < 10 && unit.Commands().size() < 6; ++click) {
            ClickAt(272 + 48, 56 + 24, 89, 25);  // ゼロ校正, enabled only once connected
            unit.WaitForCommands(6, 1000);
        }
        return unit.WaitForCommands(7, 5000);
    }

    // Connected to the unit, then waiting for its silent answer to "CZ".
    void StartLongWait(kx7sim::SimUnit& unit)
    {
        unit.Silent("CZ");
        for (int attempt = 0; attempt < Attempts; ++attempt) {
            Connect(unit);
            if (StartZeroCalibration(unit)) return;
        }
        FAIL() << "no zero calibration got to its wait";
    }

    std::unique_ptr<XServer> Server = std::make_unique<XServer>();
    PortFolderFixture Ports;
    TempFolder Runtime;
    std::string Window;  // the X window's id
    int WindowX = 0;
    int WindowY = 0;
    std::string Size;
};

TEST_F(OnX, CheckThenZeroCalibrationThenQuit)
{
    kx7sim::SimUnit unit(Ports.Path(), 3);
    unit.SetCalibrationMs(200);
    auto tool = StartTool();
    ASSERT_NE(tool, nullptr) << "the window did not appear";
    EXPECT_EQ(Size, "WIDTH=488 HEIGHT=358 ");
    // Centred on the 1024 x 768 screen of the server, which draws no frames.
    EXPECT_EQ(WindowX, 268);
    EXPECT_EQ(WindowY, 205);

    bool calibrating = false;
    for (int attempt = 0; attempt < Attempts && !calibrating; ++attempt) {
        Connect(unit);
        EXPECT_EQ(unit.Commands(), (Commands{"?", "U?", "V?", "F?", "D?"}));
        calibrating = StartZeroCalibration(unit);
    }
    ASSERT_TRUE(calibrating);
    EXPECT_EQ(unit.Commands(), (Commands{"?", "U?", "V?", "F?", "D?", "SON", "CZ"}));

    ASSERT_TRUE(unit.WaitUntilAnswered(5000));
    ClickAt(380, 304, 75, 25);  // 終了
    EXPECT_EQ(tool->Wait(20000), 0);
}

TEST_F(OnX, QuitDuringTheLongWaitEndsTheProgramAtOnce)
{
    kx7sim::SimUnit unit(Ports.Path(), 3);
    auto tool = StartTool();
    ASSERT_NE(tool, nullptr) << "the window did not appear";
    StartLongWait(unit);
    auto start = std::chrono::steady_clock::now();
    ClickAt(380, 304, 75, 25);  // 終了, while the unit keeps silent
    // The wait would go on for 6 s after "CZ"; the program ends in a tenth
    // of a second, or some seconds on a busy machine.
    EXPECT_EQ(tool->Wait(4000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// A terminal closed, a log-out or a kill asks the program to end: it quits
// as 終了 does, also in the middle of a wait, and gives the port back.
TEST_F(OnX, SignalsToEndQuitAndReleaseThePort)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        kx7sim::SimUnit unit(Ports.Path(), 3);
        auto tool = StartTool();
        ASSERT_NE(tool, nullptr) << "the window did not appear";
        StartLongWait(unit);
        ASSERT_TRUE(InExclusiveMode(unit.SlavePath()));
        auto start = std::chrono::steady_clock::now();
        tool->Kill(signal);
        EXPECT_EQ(tool->Wait(4000), 0);  // as 終了 during the wait
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_FALSE(InExclusiveMode(unit.SlavePath()));
    }
}

// Another X client that destroys the window (xdotool windowclose) leaves
// the program nothing to show: it quits as 終了 does, also in the middle of
// a wait, and gives the port back.
TEST_F(OnX, WindowDestroyedByAnotherClientQuitsAndReleasesThePort)
{
    for (bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "waiting for the unit" : "connected");
        kx7sim::SimUnit unit(Ports.Path(), 3);
        auto tool = StartTool();
        ASSERT_NE(tool, nullptr) << "the window did not appear";
        if (waiting) {
            StartLongWait(unit);
        } else {
            Connect(unit);
        }
        ASSERT_TRUE(InExclusiveMode(unit.SlavePath()));
        auto start = std::chrono::steady_clock::now();
        X("windowclose " + Window);
        EXPECT_EQ(tool->Wait(4000), 0);  // as 終了 during the wait
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_FALSE(InExclusiveMode(unit.SlavePath()));
    }
}

// The toolkit ends the program when its display goes away; a
// pseudo-terminal would keep its exclusive mode behind it.
TEST_F(OnX, LosingTheDisplayReleasesThePort)
{
    kx7sim::SimUnit unit(Ports.Path(), 3);
    auto tool = StartTool();
    ASSERT_NE(tool, nullptr) << "the window did not appear";
    Connect(unit);
    ASSERT_TRUE(InExclusiveMode(unit.SlavePath()));

    Server.reset();
    EXPECT_GE(tool->Wait(30000), 0) << "the program did not end without its display";
    EXPECT_FALSE(InExclusiveMode(unit.SlavePath()));
    int fd = open(unit.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

// The toolkit's own options would hide, mirror, move or retitle the window.
TEST_F(OnX, ArgumentsAreIgnored)
{
    auto tool = StartTool({"-reverse", "-qwindowtitle", "other", "-geometry", "100x80+0+0", "-stylesheet", "/none",
                           "-platform", "bogus", "-display", ":987"});
    ASSERT_NE(tool, nullptr) << "the window did not appear under its own title";
    EXPECT_EQ(Size, "WIDTH=488 HEIGHT=358 ");
    EXPECT_EQ(WindowX, 268);
    EXPECT_EQ(WindowY, 205);
    tool->Kill(SIGTERM);
    EXPECT_EQ(tool->Wait(20000), 0);
}

// On a display scaled by 1.5 or 2 the whole window grows in the server's
// pixels, and is centred on its screen all the same.
TEST_F(OnX, ScaledDisplayEnlargesTheWindow)
{
    struct Case {
        const char* Factor;
        int Width, Height;
    };
    for (const Case& c : {Case{"1.5", 732, 537}, Case{"2", 976, 716}}) {
        SCOPED_TRACE(c.Factor);
        auto tool = StartTool({}, {std::string("QT_SCALE_FACTOR=") + c.Factor});
        ASSERT_NE(tool, nullptr) << "the window did not appear";
        EXPECT_EQ(Size, "WIDTH=" + std::to_string(c.Width) + " HEIGHT=" + std::to_string(c.Height) + " ");
        // The server draws no frames: the window's corner is its client's,
        // centred in the toolkit's pixels, which round at 1.5.
        EXPECT_NEAR(WindowX, (1024 - c.Width) / 2, 1);
        EXPECT_NEAR(WindowY, (768 - c.Height) / 2, 1);
        tool->Kill(SIGTERM);
        EXPECT_EQ(tool->Wait(20000), 0);
    }
}

// No display to be had is said in one line, with an exit code of its own.
TEST(NoDisplay, OneLineNamesTheDisplayAndTheExitCodeIsTwo)
{
    struct Case {
        const char* Environment;
        const char* Named;
    };
    for (const Case& c : {Case{"DISPLAY=:987", "X display \":987\""},
                          Case{"WAYLAND_DISPLAY=kx7-none", "Wayland display \"kx7-none\""},
                          Case{"", "DISPLAY is not set"},
                          Case{"QT_QPA_PLATFORM=bogus", "platform \"bogus\""}}) {
        SCOPED_TRACE(c.Environment);
        TempFolder runtime;
        std::string said = Shell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR=" +
                                 runtime.Path() + " " + c.Environment + " " + KX7_CAL_PATH +
                                 " 2>&1 >/dev/null; echo \"exit $?\"");
        std::string line = said.substr(0, said.find('\n') + 1);
        EXPECT_EQ(said.substr(line.size()), "exit 2\n") << said;
        EXPECT_EQ(line.rfind("kx7-cal: cannot open ", 0), 0u) << said;
        EXPECT_NE(line.find(c.Named), std::string::npos) << said;
    }
}

}  // namespace
