// The Windows build's kx7-cal.exe under Wine, driven through its real
// window by a probe as an operator would drive it, against the simulated
// unit on the prefix's COM3.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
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

// A length of the description at 96 dots per inch, at dpi: rounded to the
// nearest pixel, halves away from zero.
int Scaled(int pixels, int dpi)
{
    return (pixels * dpi + (pixels < 0 ? -48 : 48)) / 96;
}

std::vector<int> Numbers(const std::string& answer)
{
    std::istringstream words(answer);
    std::vector<int> numbers;
    for (int number = 0; words >> number;) numbers.push_back(number);
    return numbers;
}

std::string Rect(int left, int top, int width, int height)
{
    return std::to_string(left) + " " + std::to_string(top) + " " + std::to_string(width) + " " +
           std::to_string(height);
}

class OnWine : public ::testing::Test {
protected:
    void SetUp() override
    {
        Unit = std::make_unique<kx7sim::SimUnit>(Prefix.PortFolder(), 3);
        Window = std::make_unique<Probe>(Prefix, WindowsProgram("kx7-probe.exe"), Server.Display());
        StartTool(96);
    }

    // Every copy of the tool under the prefix shares one desktop, whatever
    // its X server: the next test must find only its own.
    void TearDown() override
    {
        QuitTool();
        Window->Ask("logpixels 96");
        Window.reset();
    }

    // Wine gives a program the dots per inch of the prefix's LogPixels as
    // it starts.
    void StartTool(int dpi)
    {
        ASSERT_EQ(Window->Ask("logpixels " + std::to_string(dpi)), "ok");
        Tool = Prefix.Start({WindowsProgram("kx7-cal.exe")}, Server.Display());
        // A busy machine may take many seconds to start a program under Wine.
        ASSERT_EQ(Window->Ask("window 60000 " + Utf8FromCp932(FormMainDescription().Caption.Bytes()), 70000), "ok");
    }

    void QuitTool()
    {
        if (!Tool || !Tool->Running()) return;
        Window->Ask("ok");
        Window->Ask("click " + ProbeName("QuitBtn"));
        if (Tool->Wait(30000) < 0) Tool->Kill(SIGKILL);
        Tool->Wait(5000);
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

    // Every control where the description puts it, scaled to dpi; a label
    // takes the size of its caption.
    void ExpectLaidOutAt(int dpi, bool clientToo = true)
    {
        const TFormDesc& description = FormMainDescription();
        if (clientToo) {
            EXPECT_EQ(Window->Ask("client"), std::to_string(Scaled(description.ClientWidth, dpi)) + " " +
                                                 std::to_string(Scaled(description.ClientHeight, dpi)));
        }
        for (const TControlDesc& desc : description.Controls) {
            SCOPED_TRACE(desc.Name);
            std::string rect = Window->Ask("rect " + ProbeName(desc.Name));
            std::string place = std::to_string(Scaled(desc.Left, dpi)) + " " + std::to_string(Scaled(desc.Top, dpi));
            if (desc.Kind == TControlKind::Label) {
                EXPECT_EQ(rect.rfind(place + " ", 0), 0u) << rect;
            } else {
                EXPECT_EQ(rect, Rect(Scaled(desc.Left, dpi), Scaled(desc.Top, dpi), Scaled(desc.Width, dpi),
                                     Scaled(desc.Height, dpi)));
            }
        }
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
}

// The declaration that Windows reads from the program: per-monitor scaling
// where Windows 10 knows it, else one scale for the system.
TEST_F(OnWine, ProgramDeclaresItScalesItself)
{
    std::string manifest = Window->Ask("manifest Z:" + WindowsProgram("kx7-cal.exe"));
    EXPECT_NE(manifest.find(">PerMonitorV2, System</dpiAwareness>"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos) << manifest;
}

// Laid out from its description at the display's dots per inch, and still
// centred on the primary screen in its pixels; every text keeps its room.
// The texts are measured against the 96 dots per inch layout: with the
// Japanese fonts' stand-ins the port and speed in EditCom are a little
// wider than their room there already.
TEST_F(OnWine, LaidOutAtTheDisplaysDotsPerInch)
{
    const std::vector<std::pair<const char*, const char*>> texts = {
        {"EditStatus", nullptr}, {"EditCom", "COM3 /115.2k baud"}, {"Edit2", "050000"}, {"Edit1", nullptr}};
    std::map<std::string, std::vector<int>> at96;
    for (int dpi : {96, 120, 144, 192}) {
        SCOPED_TRACE(dpi);
        if (dpi != 96) {
            QuitTool();
            StartTool(dpi);
        }
        ExpectLaidOutAt(dpi);
        std::vector<int> outer = Numbers(Window->Ask("outer"));
        std::vector<int> screen = Numbers(Window->Ask("screen"));
        ASSERT_EQ(outer.size(), 4u);
        ASSERT_EQ(screen.size(), 2u);
        EXPECT_EQ(outer[0], (screen[0] - outer[2]) / 2);
        EXPECT_EQ(outer[1], (screen[1] - outer[3]) / 2);

        // The labels take their captions' size, and the lists their items'
        // height, from the fonts: they grow with the layout.
        for (const char* name : {"Label7", "Label9", "Label1", "ComboBox1", "ComboBox4"}) {
            SCOPED_TRACE(name);
            bool list = name[0] == 'C';
            std::vector<int> size = Numbers(Window->Ask(std::string(list ? "itemheight " : "rect ") + ProbeName(name)));
            ASSERT_EQ(size.size(), list ? 1u : 4u);
            size.erase(size.begin(), size.end() - (list ? 1 : 2));
            if (dpi == 96) at96[name] = size;
            for (size_t i = 0; i < size.size(); ++i) EXPECT_NEAR(size[i], Scaled(at96[name][i], dpi), 1);
        }
        for (const auto& [name, text] : texts) {
            SCOPED_TRACE(name);
            if (text) {
                ASSERT_EQ(Window->Ask("settext " + ProbeName(name) + " " + text), "ok");
            }
            std::vector<int> ends = Numbers(Window->Ask("textend " + ProbeName(name)));
            ASSERT_EQ(ends.size(), 2u);
            if (dpi == 96) at96[name] = ends;
            EXPECT_LE(ends[0] - ends[1], Scaled(std::max(0, at96[name][0] - at96[name][1]), dpi) + 1);
        }
        // As Windows shows a list by default, not all 21 items at once.
        for (const char* name : {"ComboBox1", "ComboBox4"}) {
            EXPECT_EQ(Window->Ask("rows " + ProbeName(name)), "8 8") << name;
        }
    }
}

// Moved to a display of other dots per inch, the window takes the size it
// asks for there, in the suggested place, and lays itself out again.
TEST_F(OnWine, LaysItselfOutAgainWhenItsDotsPerInchChange)
{
    for (int dpi : {144, 192, 120, 96}) {
        SCOPED_TRACE(dpi);
        std::vector<int> before = Numbers(Window->Ask("outer"));
        std::vector<int> asked = Numbers(Window->Ask("dpichanged " + std::to_string(dpi)));
        ASSERT_EQ(before.size(), 4u);
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_GT(asked[0], Scaled(FormMainDescription().ClientWidth, dpi));
        EXPECT_GT(asked[1], Scaled(FormMainDescription().ClientHeight, dpi));
        EXPECT_EQ(Window->Ask("outer"), Rect(before[0], before[1], asked[0], asked[1]));
        // Wine's own frame stays at the prefix's dots per inch: only at
        // those is the client area the description's.
        ExpectLaidOutAt(dpi, dpi == 96);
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
        auto sent = Unit->ArrivalOf(Unit->Log().at(commands - 1));
        EXPECT_EQ(StatusOnce(Utf8(c.Status), c.LimitMs + 5000), Utf8(c.Status));
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
        // The tool's write started the limit a little before the unit
        // received the silent command (the pseudo-terminal's delivery, 10 ms
        // at the most allowed for), and the status is seen a little after it
        // changed. The test's own thread, which may run late on a busy
        // machine, times neither.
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

// Records as Windows keeps them on a real PC, written into the prefix's
// registry for as long as the object lives: "KEY|VALUE|sz|TEXT" or
// "KEY|VALUE|dword|NUMBER", below HKEY_LOCAL_MACHINE, in UTF-8. The keys
// made for them are named too, to go with them.
class Records {
public:
    Records(Probe& window, const std::vector<std::string>& records, const std::vector<std::string>& keys)
        : FWindow(window), FRemovals(keys)
    {
        for (const std::string& record : records) {
            EXPECT_EQ(FWindow.Ask("record " + record), "ok") << record;
            FRemovals.push_back(record.substr(0, record.find('|', record.find('|') + 1)));
        }
    }
    ~Records()
    {
        for (const std::string& removal : FRemovals) FWindow.Ask("unrecord " + removal);
    }

private:
    Probe& FWindow;
    std::vector<std::string> FRemovals;
};

const std::string SerialComm = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
const std::string Enum = "SYSTEM\\CurrentControlSet\\Enum\\";
const std::string PortsClass = "{4d36e978-e325-11ce-bfc1-08002be10318}";

// A device of the Ports class: its friendly name, and its Device Parameters.
std::vector<std::string> PortDevice(const std::string& instance, const std::string& friendlyName,
                                    const std::string& port, int latencyTimerMs = 0)
{
    std::vector<std::string> records{Enum + instance + "|ClassGUID|sz|" + PortsClass,
                                     Enum + instance + "|FriendlyName|sz|" + friendlyName,
                                     Enum + instance + "\\Device Parameters|PortName|sz|" + port};
    if (latencyTimerMs) {
        records.push_back(Enum + instance + "\\Device Parameters|LatencyTimer|dword|" + std::to_string(latencyTimerMs));
    }
    return records;
}

// The port list's tooltip names what the selected number opens, from the
// records that Windows keeps: first a model of a real PC's (SERIALCOMM
// names a port's device; a Ports device's Device Parameters hold its
// PortName, and an FTDI adapter's its LatencyTimer, 16 ms as installed),
// then what Wine itself records.
TEST_F(OnWine, PortListTooltipNamesWhatWindowsRecords)
{
    // Wine's own: the serial devices that it found, by their numbers.
    std::map<int, std::string> own;
    std::istringstream entries(Window->Ask("records " + SerialComm));
    for (std::string entry; std::getline(entries, entry, '|');) {
        size_t start = entry.find_first_not_of(' ');
        size_t equals = entry.find("=COM");
        if (equals != std::string::npos) own[atoi(entry.c_str() + equals + 4)] = entry.substr(start, equals - start);
    }
    for (int modelled : {4, 5, 6, 7, 8, 9, 10}) ASSERT_EQ(own.count(modelled), 0u) << "Wine records COM" << modelled;
    const std::string ftdi = "FTDIBUS\\VID_0403+PID_6001+";
    const std::string bluetooth = "BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_LOCALMFG&0000\\";
    std::vector<std::string> model;
    for (const auto& [device, port] : std::vector<std::pair<std::string, std::string>>{
             {"VCP0", "COM5"}, {"VCP1", "COM6"}, {"VCP2", "COM10"}, {"BthModem0", "COM4"}, {"USBSER000", "COM8"},
             {"Serial8", "COM9"}}) {
        model.push_back(SerialComm + "|\\Device\\" + device + "|sz|" + port);
    }
    for (const auto& device :
         {PortDevice(ftdi + "A1B2C3D4A\\0000", "USB Serial Port (COM5)", "COM5", 16),
          PortDevice(ftdi + "A5E6F7G8A\\0000", "USB Serial Port (COM6)", "COM6", 2),
          PortDevice(ftdi + "A9H0J1K2A\\0000", "USB Serial Port (COM10)", "COM10", 3),
          PortDevice(bluetooth + "7&1A2B3C4D&0&001122334455_C00000000", "Standard Serial over Bluetooth link (COM4)",
                     "COM4"),
          PortDevice("USB\\VID_2341&PID_0043\\75735323130351F02141", Utf8("USB シリアル デバイス (COM8)"), "COM8")}) {
        model.insert(model.end(), device.begin(), device.end());
    }
    Records records(*Window, model, {Enum + "FTDIBUS", Enum + "BTHENUM", Enum + "USB\\VID_2341&PID_0043"});
    const std::string latency = Utf8(" ms です。 | デバイス マネージャーのポートの詳細設定で 1 か 2 ms にして下さい");
    std::vector<std::pair<int, std::string>> cases = {
        {5, "COM5: USB Serial Port (COM5) | Latency Timer " + Utf8("が") + " 16" + latency},
        {6, "COM6: USB Serial Port (COM6)"},
        {10, "COM10: USB Serial Port (COM10) | Latency Timer " + Utf8("が") + " 3" + latency},
        {4, "COM4: Standard Serial over Bluetooth link (COM4) | " +
                Utf8("COM4 は Bluetooth の接続です。開くのに数秒かかることがあります")},
        {8, "COM8: " + Utf8("USB シリアル デバイス (COM8)")},
        {9, "COM9: \\Device\\Serial8"},
        {7, Utf8("COM7 はこのパソコンにありません")},
        {21, Utf8("COM21 はこのパソコンにありません")},
    };
    // And none for a port that is only a link in Wine's dosdevices folder,
    // as the simulated unit's COM3.
    for (const auto& [number, device] : own) {
        if (number <= 21) cases.push_back({number, "COM" + std::to_string(number) + ": " + device});
    }
    if (own.count(3) == 0) cases.push_back({3, Utf8("COM3 はこのパソコンにありません")});
    for (const auto& [number, text] : cases) {
        SCOPED_TRACE(number);
        ASSERT_EQ(Window->Ask("select " + ProbeName("ComboBox1") + " " + std::to_string(number - 1)), "ok");
        EXPECT_EQ(Window->Ask("tooltip " + ProbeName("ComboBox1")), text);
    }
}

// The status line's tooltip: the whole status, which the line may be too
// narrow for, and why the port did not open, as far as Windows tells it.
TEST_F(OnWine, StatusLineTooltipShowsTheWholeStatusAndWhyThePortDidNotOpen)
{
    auto tooltip = [this] { return Window->Ask("tooltip " + ProbeName("EditStatus")); };
    EXPECT_EQ(tooltip(), Utf8("COM番号を選んで接続確認して下さい"));
    // Windows refuses a port that another program holds as access denied,
    // which Wine, honouring no exclusive opens, gives for a folder in the
    // port's place.
    const std::string dosdevices = Prefix.PortFolder();
    ASSERT_EQ(mkdir((dosdevices + "/com5").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/dev/null", (dosdevices + "/com6").c_str()), 0);
    const struct {
        int Port;
        const char* Cause;
    } cases[] = {
        {7, "COM7 はこのパソコンにありません。 | USB のアダプタなら、差し込んでから接続確認して下さい。"},
        {5, "COM5 は他のプログラムが使っています。 | そのプログラムを終了してから接続確認して下さい。"},
        {6, "COM6 は通信の設定を受け付けません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Port);
        ASSERT_EQ(Window->Ask("select " + ProbeName("ComboBox1") + " " + std::to_string(c.Port - 1)), "ok");
        Window->Ask("settext " + ProbeName("EditStatus") + " -");
        Click("CheckBtn");
        ASSERT_EQ(StatusOnce(Utf8("COMポートが開けません ...")), Utf8("COMポートが開けません ..."));
        EXPECT_EQ(tooltip(), Utf8("COMポートが開けません ... | ") + Utf8(c.Cause));
    }
    rmdir((dosdevices + "/com5").c_str());
    unlink((dosdevices + "/com6").c_str());
    ASSERT_EQ(Window->Ask("select " + ProbeName("ComboBox1") + " 2"), "ok");
    Connect();
    EXPECT_EQ(tooltip(), Text("EditStatus"));
    ASSERT_EQ(Window->Ask("settext " + ProbeName("Edit1") + " 000001"), "ok");
    Click("CalBtn");
    const std::string low = Utf8("校正時の荷重値はＦＳ荷重値の1/10以上にしてください ...");
    ASSERT_EQ(StatusOnce(low), low);
    EXPECT_EQ(tooltip(), low);
}

// A log-off or shutdown ends the tool as 終了 does, also in the middle of a
// wait, without holding the session up; the port is free behind it.
TEST_F(OnWine, EndOfTheSessionQuitsAndReleasesThePort)
{
    for (bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "during the long wait" : "idle");
        if (waiting) {
            StartTool(96);
            Connect();
            Unit->Silent("CZ");
            Click("Cal_Zero_Btn");
            ASSERT_TRUE(Unit->WaitForCommands(2, 5000));
        }
        auto start = Clock::now();
        EXPECT_EQ(Window->Ask("endsession"), "1");
        EXPECT_EQ(Tool->Wait(10000), 0);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        int exitCode = -1;
        std::string opened = Prefix.Run({WindowsProgram("SerialProbe.exe"), "connect 3 115200"}, &exitCode);
        EXPECT_EQ(opened.rfind("connect 1 ", 0), 0u) << opened;
        Unit->AllNormal();
    }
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
