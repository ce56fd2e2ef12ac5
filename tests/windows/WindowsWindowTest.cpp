// The Windows build's kx7-cal.exe under Wine, driven through its real
// window by a probe as an operator would drive it, against the simulated
// unit on the prefix's COM3.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "Codec.h"
#include "KX7_Cal_Main.h"
#include "SimUnit.h"
#include "Testing.h"
#include "Wine.h"

namespace {

using Commands = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

std::string Utf8(const char* cp932)
{
    return Utf8FromCp932(cp932);
}

class OnWine : public ::testing::Test {
protected:
    void SetUp() override
    {
        Unit = std::make_unique<kx7sim::SimUnit>(Prefix.PortFolder(), 3);
        Tool = Prefix.Start({WindowsProgram("kx7-cal.exe")}, Server.Display());
        Window = std::make_unique<Probe>(Prefix, WindowsProgram("kx7-probe.exe"), Server.Display());
        // A busy machine may take many seconds to start a program under Wine.
        ASSERT_EQ(Window->Ask("window 60000 " + Utf8FromCp932(FormMainDescription().Caption.Bytes()), 70000), "ok");
    }

    // Every copy of the tool under the prefix shares one desktop, whatever
    // its X server: the next test must find only its own.
    void TearDown() override
    {
        if (Tool->Running()) {
            Window->Ask("ok");
            Window->Ask("click " + ProbeName("QuitBtn"));
            if (Tool->Wait(30000) < 0) Tool->Kill(SIGKILL);
            Tool->Wait(5000);
        }
        Window.reset();
    }

    std::string Text(const std::string& control) { return Window->Ask("text " + ProbeName(control)); }
    void Click(const std::string& control) { ASSERT_EQ(Window->Ask("click " + ProbeName(control)), "ok"); }

    // The enabled state of the seven controls of the control sets.
    std::string ControlSet()
    {
        std::string set;
        for (const char* control : {"ComboBox1", "Button1", "Button2", "Cal_Zero_Btn", "CalBtn", "CheckBtn", "CheckBox1"}) {
            set += Window->Ask("enabled " + ProbeName(control));
        }
        return set;
    }

    // What `read` gives once it is `expected`, or what it gives after
    // timeoutMs: the tool works on in its own time.
    template <class Read>
    std::string Once(Read read, const std::string& expected, int timeoutMs)
    {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string now = read();
        while (now != expected && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            now = read();
        }
        return now;
    }

    std::string StatusOnce(const std::string& expected, int timeoutMs = 10000)
    {
        return Once([this] { return Text("EditStatus"); }, expected, timeoutMs);
    }

    // The status line's text once it is no longer `before`.
    std::string StatusAfter(const std::string& before)
    {
        std::string now;
        Within(20000, [&] { return (now = Text("EditStatus")) != before; });
        return now;
    }

    std::string ControlSetOnce(const std::string& expected)
    {
        return Once([this] { return ControlSet(); }, expected, 10000);
    }

    // A successful connection check, as set-up.
    void Connect()
    {
        ASSERT_EQ(RunConnectionCheck(*Window, *Unit), Utf8("KX7 ユニット接続確認できました : V102"));
        ASSERT_EQ(ControlSetOnce("0111100"), "0111100");
        Unit->ClearLog();
    }

    // Runs an operation of the connected window until its status is the
    // expected one or it failed (the idle control set), and gives its
    // status. One that a late reply stopped short of the commands that it
    // sends (see StoppedShortOf) runs again on a fresh connection.
    std::string Operate(const std::string& button, const std::string& expected, const Commands& sends)
    {
        std::string status;
        for (int attempt = 0; attempt < Attempts; ++attempt) {
            Unit->ClearLog();
            Click(button);
            Within(20000, [&] { return (status = Text("EditStatus")) == expected || ControlSet() == "1000011"; });
            if (!StoppedShortOf(*Unit, sends)) break;
            Unit->WaitUntilAnswered(10000);
            Connect();
        }
        return status;
    }

    WinePrefix& Prefix = WinePrefix::Shared();
    XServer Server;
    std::unique_ptr<kx7sim::SimUnit> Unit;
    std::unique_ptr<Child> Tool;
    std::unique_ptr<Probe> Window;
};

TEST_F(OnWine, WindowShowsItsInitialState)
{
    EXPECT_EQ(Text("EditStatus"), Utf8("COM番号を選んで接続確認して下さい"));
    EXPECT_EQ(Text("EditCom"), "---");
    EXPECT_EQ(Text("Edit2"), "---");
    EXPECT_EQ(Text("Edit1"), "050000");
    EXPECT_EQ(Text("ComboBox1"), "COM3");
    EXPECT_EQ(Text("ComboBox4"), "10Hz");
    EXPECT_EQ(Text("CheckBox1"), "38.4k Baud");
    EXPECT_EQ(Text("CheckBtn"), Utf8("接続確認"));
    EXPECT_EQ(Text("QuitBtn"), Utf8("終了"));
    EXPECT_EQ(ControlSet(), "1000011");
    for (const TControlDesc& desc : FormMainDescription().Controls) {
        SCOPED_TRACE(desc.Name);
        std::string rect = Window->Ask("rect " + ProbeName(desc.Name));
        std::string place = std::to_string(desc.Left) + " " + std::to_string(desc.Top);
        EXPECT_EQ(rect.rfind(place + " ", 0), 0u) << rect;
        bool sized = desc.Kind != TControlKind::Label && desc.Kind != TControlKind::DropDown &&
                     desc.Kind != TControlKind::DropDownList;
        if (sized) {
            EXPECT_EQ(rect, place + " " + std::to_string(desc.Width) + " " + std::to_string(desc.Height));
        }
    }
}

TEST_F(OnWine, ConnectionCheckReadsTheUnit)
{
    Connect();
    EXPECT_EQ(Text("EditCom"), "COM3 /115.2k baud");
    EXPECT_EQ(Text("Edit2"), "050000");
    EXPECT_EQ(Unit->LineSpeed(), 115200);
}

TEST_F(OnWine, ConnectionCheckFailuresSayWhatFailed)
{
    struct Case {
        const char* Command;
        std::vector<kx7sim::Piece> Reply;
        bool Silent;
        const char* Status;
        const char* Box;
        Commands Received;
    };
    const Case cases[] = {
        {"?", {}, true, "KX7 ユニット 接続エラー", "KX7 ユニットが確認できません", {"?"}},
        {"U?", {{0, "KX8\r"}}, false, "KX7 ユニット 接続エラー", "KX7 ユニットが確認できません", {"?", "U?"}},
        {"V?", {}, true, "KX7 ユニット 接続エラー", "KX7 ユニットが確認できません", {"?", "U?", "V?"}},
        {"F?", {{0, "FB"}}, false, "計測周波数の読出しエラーです ...", "", {"?", "U?", "V?", "F?"}},
        {"D?", {{0, "ABCDEF"}}, false, "FS表示値の読出しエラーです ...", "", {"?", "U?", "V?", "F?", "D?"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Command);
        std::string status, box, setDuringBox;
        // A check that a late reply stopped short of the step (see
        // StoppedShortOf) runs again.
        for (int attempt = 0; attempt < Attempts; ++attempt) {
            Unit->WaitUntilAnswered(10000);
            Unit->AllNormal();
            if (c.Silent) {
                Unit->Silent(c.Command);
            } else {
                Unit->Answer(c.Command, c.Reply);
            }
            Unit->ClearLog();
            // The check writes the status line only as it ends.
            Window->Ask("settext " + ProbeName("EditStatus") + " -");
            Click("CheckBtn");
            status = StatusAfter("-");
            box = setDuringBox = "";
            if (status == Utf8("KX7 ユニット 接続エラー")) {
                box = Window->Ask("box 10000");
                setDuringBox = ControlSet();
                Window->Ask("ok");
            }
            ControlSetOnce("1000011");
            if (!StoppedShortOf(*Unit, c.Received)) break;
        }
        EXPECT_EQ(status, Utf8(c.Status));
        if (*c.Box) {
            EXPECT_EQ(box, "KX7 Cal\t" + Utf8(c.Box));
            EXPECT_EQ(setDuringBox, "0000000");  // until the box is dismissed
        }
        EXPECT_EQ(ControlSetOnce("1000011"), "1000011");
    }
    // No COM3 at all.
    Unit.reset();
    Click("CheckBtn");
    EXPECT_EQ(StatusOnce(Utf8("COMポートが開けません ...")), Utf8("COMポートが開けません ..."));
    EXPECT_EQ(Window->Ask("box 300"), "none");
}

TEST_F(OnWine, OperationsRunAndAUnitFailureIsShown)
{
    Unit->SetCalibrationMs(100);
    Connect();
    struct Operation {
        const char* Button;
        const char* Status;
        Commands Sends;
    };
    for (const Operation& o : {Operation{"Cal_Zero_Btn", "ゼロ校正完了 ...", {"SON", "CZ"}},
                               Operation{"Button2", "設定読出し完了 ...", {"F?", "D?"}},
                               Operation{"CalBtn", "荷重校正完了 ... ", {"D?", "SON", "CL050000"}},
                               Operation{"Button1", "設定書き換え完了 ...", {"SON", "CFG1050000"}}}) {
        SCOPED_TRACE(o.Button);
        EXPECT_EQ(Operate(o.Button, Utf8(o.Status), o.Sends), Utf8(o.Status));
        EXPECT_EQ(Unit->Commands(), o.Sends);
    }

    struct Failure {
        const char* Button;
        const char* Command;
        const char* Status;
        Commands Sends;
    };
    for (const Failure& f : {Failure{"Cal_Zero_Btn", "CZ", "ゼロ校正エラー ... NG", {"SON", "CZ"}},
                             Failure{"CalBtn", "CL", "荷重校正エラー ... NG", {"D?", "SON", "CL050000"}}}) {
        SCOPED_TRACE(f.Command);
        Unit->AllNormal();
        Unit->Answer(f.Command, {{0, "NG\r"}});
        EXPECT_EQ(Operate(f.Button, Utf8(f.Status), f.Sends), Utf8(f.Status));
        EXPECT_EQ(ControlSetOnce("1000011"), "1000011");
        Unit->AllNormal();
        Connect();
    }
}

// A silent unit makes each limit run out: given up after it, never before.
TEST_F(OnWine, SilentUnitRunsOutTheLimits)
{
    Unit->SetCalibrationMs(0);
    Connect();
    struct Case {
        const char* Button;
        const char* Silent;
        int LimitMs;
        const char* Status;
    };
    for (const Case& c : {Case{"Button2", "F?", 50, "計測周波数の読出しエラーです ..."},
                          Case{"Button1", "CFG", 2000, "書込みコマンドエラー(2) ..."},
                          Case{"Cal_Zero_Btn", "CZ", 6000, "ゼロ校正エラー ... "}}) {
        SCOPED_TRACE(c.Silent);
        // An operation that a late reply to "SON" stopped short of the
        // silent command (see StoppedShortOf) runs again.
        size_t commands = c.LimitMs == 50 ? 1 : 2;
        for (int attempt = 0; attempt < Attempts; ++attempt) {
            Unit->AllNormal();
            Unit->Silent(c.Silent);
            Unit->ClearLog();
            Click(c.Button);
            if (Unit->WaitForCommands(commands, 5000)) break;
            ControlSetOnce("1000011");
            Connect();
        }
        ASSERT_TRUE(Unit->WaitForCommands(commands, 0));
        auto sent = Clock::now();
        EXPECT_EQ(StatusOnce(Utf8(c.Status), c.LimitMs + 5000), Utf8(c.Status));
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
        // The unit's log is seen a little after the tool's write started
        // the limit, and the status a little after it changed.
        EXPECT_GE(waited, c.LimitMs - 10);
        EXPECT_LT(waited, c.LimitMs + 1500);
        Unit->AllNormal();
        Connect();
    }
}

TEST_F(OnWine, QuitDuringTheLongWaitEndsTheProgramAtOnce)
{
    Connect();
    Unit->Silent("CZ");
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        Click("Cal_Zero_Btn");
        if (Unit->WaitForCommands(2, 5000)) break;
        ControlSetOnce("1000011");  // a late reply to "SON"
        Connect();
    }
    ASSERT_TRUE(Unit->WaitForCommands(2, 0));
    auto start = Clock::now();
    Click("QuitBtn");
    // The port is given back as the wait ends, which it would do no sooner
    // than 6 s after "CZ"; Wine then takes seconds more to end the program.
    EXPECT_TRUE(Unit->WaitUntilLineClosed(4000));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(Tool->Wait(30000), 0);
}

// The system gives MessageBoxA its code page 932 bytes; they must be
// legible whatever the PC's ANSI code page.
TEST_F(OnWine, SecondCopyIsRefusedWithItsBoxInEitherCodePage)
{
    for (const auto& [codePage, settings] : {std::pair{"1252", CodePage1252()}, std::pair{"932", CodePage932()}}) {
        SCOPED_TRACE(codePage);
        Probe sameLocale(Prefix, WindowsProgram("kx7-probe.exe"), Server.Display(), settings);
        ASSERT_EQ(sameLocale.Ask("codepage"), codePage);
        auto second = Prefix.Start({WindowsProgram("kx7-cal.exe")}, Server.Display(), settings);
        EXPECT_EQ(Window->Ask("box 60000", 70000), "KX7_Cal\t" + Utf8("KX7_Calはすでに起動しています"));
        Window->Ask("ok");
        EXPECT_EQ(second->Wait(30000), 1);
        EXPECT_TRUE(Tool->Running());
        EXPECT_EQ(Window->Ask("foreground"), "1");
    }
}

}  // namespace
