// The whole tool on real serial drivers of a Linux kernel, in a guest: the
// 8250 UART (ttyS1), the FTDI USB adapter (ttyUSB0, ftdi_sio) and a CDC-ACM
// device (ttyACM0, cdc_acm). The simulated units behind the first two are
// host terminals held here, so the line settings that the guest's drivers
// give the ports arrive on them; the third one's is inside the guest, on
// the USB gadget's serial line. The guest does not pace bytes at the line
// speed, so its times only bound hangs.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "Codec.h"
#include "Guest.h"
#include "Testing.h"

namespace {

using Clock = std::chrono::steady_clock;
using Commands = std::vector<std::string>;
using Fields = std::vector<std::string>;

const Commands Check = {"?", "U?", "V?", "F?", "D?"};

Fields Split(const std::string& line, char separator)
{
    Fields fields;
    std::istringstream words(line);
    for (std::string word; std::getline(words, word, separator);) fields.push_back(word);
    if (!line.empty() && line.back() == separator) fields.push_back("");
    return fields;
}

std::string Joined(const Commands& commands)
{
    std::string text;
    for (const std::string& command : commands) text += (text.empty() ? "" : " ") + command;
    return text;
}

// Everything the guest needs, for the whole run: it boots once.
struct Lab {
    Lab()
    {
        // As quick to calibrate as the guest's own unit.
        for (kx7sim::SimUnit* unit : {&Uart, &Adapter}) unit->SetCalibrationMs(300);
        try {
            Vm = std::make_unique<Guest>(Guest::Setup{KX7_SOURCE_DIR, KX7_BUILD_DIR, KX7_GUEST_FOLDER, KX7_AGENT_PATH,
                                                      Uart.SlavePath(), Adapter.SlavePath()});
        } catch (const std::exception& error) {
            Failure = error.what();
        }
    }

    TempFolder Ports;
    kx7sim::SimUnit Uart{Ports.Path(), 1};
    kx7sim::SimUnit Adapter{Ports.Path(), 2};
    std::unique_ptr<Guest> Vm;
    std::string Failure;
};

Lab* TheLab = nullptr;

class LabEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        auto start = Clock::now();
        TheLab = new Lab;
        if (!TheLab->Vm) {
            printf("%s\n", TheLab->Failure.c_str());
            return;
        }
        printf("real_drivers_test: guest on %s, kernel %s, up in %.1f s\n", TheLab->Vm->Accelerator().c_str(),
               TheLab->Vm->Kernel().c_str(), std::chrono::duration<double>(Clock::now() - start).count());
    }

    void TearDown() override
    {
        if (TheLab->Vm) {
            printf("real_drivers_test: QEMU's peak resident memory %ld MiB\n", TheLab->Vm->PeakMemoryKiB() / 1024);
        }
        delete TheLab;
        TheLab = nullptr;
    }
};

[[maybe_unused]] const auto* const Registered = ::testing::AddGlobalTestEnvironment(new LabEnvironment);

enum class FarEnd { Uart, Adapter, Gadget };

struct Driver {
    const char* Name;
    int Com;
    FarEnd Far;
    bool TakesLowLatency;  // cdc_acm answers success and ignores the flag
};

std::ostream& operator<<(std::ostream& out, const Driver& driver)
{
    return out << driver.Name;
}

struct Clicked {
    AnsiString Status;
    std::string Set;
    long Ms;
    int Descriptors;
    int Boxes;
};

class InGuest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(TheLab->Vm, nullptr) << TheLab->Failure;
    }

    Guest& Vm() { return *TheLab->Vm; }

    // The answer's fields after "ok".
    Fields Ask(const std::string& request, int timeoutMs = 120000)
    {
        return Answer(Vm().Ask(request, timeoutMs), request);
    }

    Fields Answer(const std::string& line, const std::string& request)
    {
        Fields fields = Split(line, '\t');
        if (fields.empty() || fields[0] != "ok") {
            ADD_FAILURE() << request << ": " << line;
            return Fields(8);
        }
        fields.erase(fields.begin());
        return fields;
    }

    Clicked ClickedFrom(const Fields& fields)
    {
        if (fields.size() < 5) return {};
        return {AnsiString(fields[0]), fields[1], std::stol(fields[2]), std::stoi(fields[3]), std::stoi(fields[4])};
    }

    Clicked Click(const std::string& button) { return ClickedFrom(Ask("click\t" + button)); }

    // The device that the COM number opens in the guest.
    std::string DeviceOf(int com) { return Ask("port\t" + std::to_string(com))[0]; }

    kx7sim::SimUnit& HostUnit(FarEnd far) { return far == FarEnd::Uart ? TheLab->Uart : TheLab->Adapter; }

    Commands FarCommands(FarEnd far)
    {
        if (far != FarEnd::Gadget) return HostUnit(far).Commands();
        std::string log = Ask("unit\tlog")[0];
        return log.empty() ? Commands{} : Split(log, ',');
    }

    void FarClear(FarEnd far)
    {
        if (far != FarEnd::Gadget) return HostUnit(far).ClearLog();
        Ask("unit\tclear");
    }

    // The unit stays silent on the command, or answers every command again.
    void FarSilent(FarEnd far, const std::string& command)
    {
        if (far != FarEnd::Gadget) return HostUnit(far).Silent(command);
        Ask("unit\tsilent\t" + command);
    }

    void FarNormal(FarEnd far)
    {
        if (far != FarEnd::Gadget) return HostUnit(far).AllNormal();
        Ask("unit\tnormal");
    }

    // The driver's low-latency flag (TIOCGSERIAL) and the FTDI adapter's
    // latency timer in ms, "-" where there is none.
    Fields Latency(const std::string& device) { return Ask("latency\t" + device); }

    // Waits until the unit has received and answered count commands.
    bool FarWaitFor(FarEnd far, size_t count, int timeoutMs)
    {
        if (far != FarEnd::Gadget) {
            return HostUnit(far).WaitForCommands(count, timeoutMs) && HostUnit(far).WaitUntilAnswered(timeoutMs);
        }
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            Fields log = Ask("unit\tlog");
            if (Split(log[0], ',').size() >= count && log[1] == "answered") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // The line as the far end's terminal has it.
    termios FarSettings(FarEnd far)
    {
        termios settings{};
        int fd = open(HostUnit(far).SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(tcgetattr(fd, &settings), 0);
        close(fd);
        return settings;
    }

    // Software emulation on a busy host can leave the guest too slow for a
    // 50 ms limit, and an operator would try again: the connection check
    // and the operations are tried up to three times, and each retry is
    // said. The port is left at other settings before each check.
    Clicked Connect(const Driver& driver, const std::string& device, const char* ticked)
    {
        Clicked check;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            Ask("close");
            Ask("prepare\t" + device);
            FarClear(driver.Far);
            Ask("select\t" + std::to_string(driver.Com - 1) + "\t" + ticked);
            check = Click("CheckBtn");
            if (check.Set == Connected) break;
            Retried(driver, "the connection check", check.Status);
        }
        return check;
    }

    // The operation's outcome, and the commands that the unit received for
    // it.
    std::pair<Clicked, Commands> Operation(const Driver& driver, const std::string& device, const std::string& button,
                                           const AnsiString& done, const std::function<void()>& before = [] {})
    {
        Clicked outcome;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            before();
            FarClear(driver.Far);
            outcome = Click(button);
            if (outcome.Status == done) break;
            Retried(driver, button.c_str(), outcome.Status);
            Connect(driver, device, "1");
        }
        return {outcome, FarCommands(driver.Far)};
    }

    void Retried(const Driver& driver, const char* what, const AnsiString& status)
    {
        printf("real_drivers_test: %s: %s gave \"%s\" in a slow guest; tried again\n", driver.Name, what,
               Utf8FromCp932(status.Bytes()).c_str());
    }
};

TEST_F(InGuest, ComNumbersGoToTheUartsThenTheAdapters)
{
    // 8250.nr_uarts=32 makes ttyS0 to ttyS31; two of them have a UART.
    EXPECT_EQ(DeviceOf(1), "/dev/ttyS0");
    EXPECT_EQ(DeviceOf(2), "/dev/ttyS1");
    EXPECT_EQ(DeviceOf(3), "/dev/ttyUSB0");
    EXPECT_EQ(DeviceOf(4), "/dev/ttyACM0");
    EXPECT_EQ(DeviceOf(5), "");
}

class OnEachDriver : public InGuest, public ::testing::WithParamInterface<Driver> {};

const Driver Drivers[] = {{"8250", 2, FarEnd::Uart, true},
                          {"ftdi_sio", 3, FarEnd::Adapter, true},
                          {"cdc_acm", 4, FarEnd::Gadget, false}};

// The flag and the timer while the tool holds the port: low latency where
// the driver takes it, which the FTDI driver turns into a timer of 1 ms.
Fields WhileHeld(const Driver& driver)
{
    return {driver.TakesLowLatency ? "1" : "0", driver.Far == FarEnd::Adapter ? "1" : "-"};
}

// As they were before, which the driver keeps after the last close: the
// timer at 16 ms, as a real FTDI chip starts.
Fields AsBefore(const Driver& driver)
{
    return {"0", driver.Far == FarEnd::Adapter ? "16" : "-"};
}

TEST_P(OnEachDriver, TheWholeToolThroughItsWindow)
{
    const Driver& driver = GetParam();
    std::string device = DeviceOf(driver.Com);
    ASSERT_FALSE(device.empty());
    Ask("window");
    for (auto [ticked, speed] : {std::pair{"0", 115200}, std::pair{"1", 38400}}) {
        SCOPED_TRACE(speed);
        Clicked check = Connect(driver, device, ticked);
        EXPECT_EQ(check.Status, AnsiString("KX7 ユニット接続確認できました : V102"));
        EXPECT_EQ(check.Set, Connected);
        EXPECT_EQ(FarCommands(driver.Far), Check);

        // The guest's driver has the line as the tool set it, with DTR and
        // RTS raised, in exclusive mode.
        Fields lines = Ask("lines\t" + device);
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(std::stoi(lines[0]), speed);
        termios guest{};
        guest.c_cflag = static_cast<tcflag_t>(std::stoul(lines[1]));
        guest.c_iflag = static_cast<tcflag_t>(std::stoul(lines[2]));
        guest.c_oflag = static_cast<tcflag_t>(std::stoul(lines[3]));
        guest.c_lflag = static_cast<tcflag_t>(std::stoul(lines[4]));
        ExpectRaw8N1(guest);
        ASSERT_NE(lines[5].find_first_not_of("0123456789"), 0u) << "TIOCMGET: " << lines[5];
        EXPECT_EQ(std::stoi(lines[5]) & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);
        EXPECT_EQ(lines[6], "1");
        // The far end of a UART or of the adapter sees the speed and 8N1.
        if (driver.Far != FarEnd::Gadget) {
            termios far = FarSettings(driver.Far);
            EXPECT_EQ(cfgetospeed(&far), speed == 115200 ? B115200 : B38400);
            ExpectRaw8N1(far);
        }
        EXPECT_EQ(Ask("other\t" + device)[0], "EBUSY");
        EXPECT_EQ(Latency(device), WhileHeld(driver));
    }

    auto read = Operation(driver, device, "Button2", AnsiString("設定読出し完了 ..."));
    EXPECT_EQ(read.first.Status, AnsiString("設定読出し完了 ..."));
    EXPECT_EQ(read.second, (Commands{"F?", "D?"}));
    auto write = Operation(driver, device, "Button1", AnsiString("設定書き換え完了 ..."), [&] {
        Ask("type\tEdit2\t012345");
        Ask("freq\t3");
    });
    EXPECT_EQ(write.first.Status, AnsiString("設定書き換え完了 ..."));
    EXPECT_EQ(write.second, (Commands{"SON", "CFG3012345"}));
    auto zero = Operation(driver, device, "Cal_Zero_Btn", AnsiString("ゼロ校正完了 ..."));
    EXPECT_EQ(zero.first.Status, AnsiString("ゼロ校正完了 ..."));
    EXPECT_EQ(zero.second, (Commands{"SON", "CZ"}));
    auto load = Operation(driver, device, "CalBtn", AnsiString("荷重校正完了 ... "),
                          [&] { Ask("type\tEdit1\t010000"); });
    EXPECT_EQ(load.first.Status, AnsiString("荷重校正完了 ... "));
    EXPECT_EQ(load.first.Set, Connected);
    EXPECT_EQ(load.second, (Commands{"D?", "SON", "CL010000"}));

    Ask("close");
    EXPECT_EQ(Ask("other\t" + device)[0], "ok");
    EXPECT_EQ(Latency(device), AsBefore(driver));

    // A check that fails closes the port, and gives the flag back.
    Ask("prepare\t" + device);
    FarSilent(driver.Far, "?");
    Clicked failed = Click("CheckBtn");
    FarNormal(driver.Far);
    EXPECT_EQ(failed.Status, AnsiString("KX7 ユニット 接続エラー"));
    EXPECT_EQ(failed.Boxes, 1);
    EXPECT_EQ(Latency(device), AsBefore(driver));
}

// The built program, clicked on the guest's X server, run by root and by an
// operator of the group dialout: another user cannot open the port while
// it holds it and can once it has ended or closed it, and the driver has
// low latency only meanwhile. 終了 and SIGTERM end it with exit code 0; a
// failed check closes the port while the program shows its message box,
// in which it is killed. Each start takes a while in the guest: the
// operator's run on the adapter, whose timer low latency is for.
TEST_P(OnEachDriver, TheProgramGivesThePortBackWhenItEnds)
{
    const Driver& driver = GetParam();
    std::string device = DeviceOf(driver.Com);
    ASSERT_FALSE(device.empty());
    const struct {
        const char* User;
        const char* End;
        int Code;
        bool EveryDriver;  // else on the adapter only
    } cases[] = {
        {"root", "quit", 0, true},       {"root", "term", 0, true},        {"operator", "quit", 0, false},
        {"operator", "fail", 128 + SIGKILL, false}, {"operator", "term", 0, false},
    };
    for (const auto& c : cases) {
        if (!c.EveryDriver && driver.Far != FarEnd::Adapter) continue;
        SCOPED_TRACE(std::string(c.User) + ", " + c.End);
        const bool fails = std::string(c.End) == "fail";
        // A check that failed in a slow guest leaves the program in its
        // message box, which a signal to end waits for: that program is
        // killed.
        std::string other;
        bool done = false;
        for (int attempt = 1; attempt <= 3 && !done; ++attempt) {
            Ask("prepare\t" + device);
            EXPECT_EQ(Latency(device), AsBefore(driver)) << "before the program";
            FarClear(driver.Far);
            if (fails) FarSilent(driver.Far, "?");
            other = Ask(std::string("program-start\t") + device + "\t" + c.User + "\t" + (fails ? "fail" : "hold"))[0];
            if (fails) {
                FarNormal(driver.Far);
                done = FarCommands(driver.Far) == Commands{"?"};
            } else {
                done = FarWaitFor(driver.Far, Check.size(), 20000) && FarCommands(driver.Far) == Check;
            }
            if (done) break;
            Ask("program-end\tkill\t" + device);
            Retried(driver, "the program's connection check (the commands that arrived)",
                    AnsiString(Joined(FarCommands(driver.Far))));
        }
        ASSERT_TRUE(done);
        if (fails) {
            EXPECT_EQ(other, "ok") << "another user's open while the program shows its box";
            EXPECT_EQ(Latency(device), AsBefore(driver)) << "while the program shows its box";
        } else {
            EXPECT_EQ(other, "EBUSY") << "another user's open while the program holds the port";
            std::this_thread::sleep_for(std::chrono::seconds(1));  // the check takes the last answer
            EXPECT_EQ(Latency(device), WhileHeld(driver)) << "while the program holds the port";
        }
        Fields ended = Ask(std::string("program-end\t") + (fails ? "kill" : c.End) + "\t" + device);
        EXPECT_EQ(ended[0], std::to_string(c.Code)) << "exit code";
        EXPECT_EQ(ended[1], "ok") << "another user's open";
        EXPECT_EQ(ended[2], "ok") << "a lock on the port";
        EXPECT_EQ(Latency(device), AsBefore(driver)) << "after the program";
    }
}

// A process that holds the port with the serial component (a copy of the
// agent, run as the operator) and ends without closing it: every end that
// runs code of ours gives the flag back. A flag that another program set
// before stays set, and after _exit, which runs no code of ours, the
// driver keeps the flag.
TEST_P(OnEachDriver, EveryEndOfTheProcessGivesLowLatencyBack)
{
    const Driver& driver = GetParam();
    std::string device = DeviceOf(driver.Com);
    ASSERT_FALSE(device.empty());
    const struct {
        const char* How;
        bool SetBefore;  // by another program, as setserial does
        int Code;
        bool Kept;  // the flag stays as it was while the port was held
    } cases[] = {
        {"close", false, 0, false},
        {"close", true, 0, true},
        {"exit", false, 0, false},
        {"exception", false, 128 + SIGABRT, false},
        {"abort", false, 128 + SIGABRT, false},
        {"segv", false, 128 + SIGSEGV, false},
        {"sigabrt", false, 128 + SIGABRT, false},
        {"_exit", false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.How) + (c.SetBefore ? ", the flag set before" : ""));
        Ask("prepare\t" + device);
        if (c.SetBefore) Ask("low-latency\t" + device + "\t1");
        Fields ended = Ask("holder\t" + std::to_string(driver.Com) + "\t" + device + "\t" + c.How);
        ASSERT_EQ(ended.size(), 5u);
        EXPECT_EQ(Fields(ended.begin(), ended.begin() + 2), WhileHeld(driver)) << "while the port is held";
        EXPECT_EQ(ended[2], std::to_string(c.Code)) << "exit code";
        EXPECT_EQ(Fields(ended.begin() + 3, ended.end()), c.Kept ? WhileHeld(driver) : AsBefore(driver))
            << "after the end";
    }
}

INSTANTIATE_TEST_SUITE_P(RealDrivers, OnEachDriver, ::testing::ValuesIn(Drivers),
                         [](const auto& info) { return std::string(info.param.Name); });

struct Wait {
    const char* Button;
    const char* Silent;  // the command that the unit leaves unanswered
    int LimitMs;
    const char* Failure;
};

std::ostream& operator<<(std::ostream& out, const Wait& wait)
{
    return out << wait.LimitMs << " ms";
}

class AdapterRemoved : public InGuest, public ::testing::WithParamInterface<Wait> {};

// Pulled out while an exchange waits: the operation gives its failure
// text at its limit, holds no more descriptors than before, and the adapter
// plugged in again works on the next 接続確認, without a restart.
TEST_P(AdapterRemoved, DuringTheWait)
{
    const Wait& wait = GetParam();
    kx7sim::SimUnit& unit = TheLab->Adapter;
    std::string device = DeviceOf(3);
    ASSERT_EQ(device.rfind("/dev/ttyUSB", 0), 0u) << device;
    const Driver& driver = Drivers[1];
    Ask("window");
    unit.AllNormal();
    ASSERT_EQ(Connect(driver, device, "0").Set, Connected);
    int held = std::stoi(Ask("fds")[0]);

    unit.Silent(wait.Silent);
    unit.ClearLog();
    Vm().Send(std::string("click\t") + wait.Button);
    auto asked = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < asked) {
        Commands commands = unit.Commands();
        if (!commands.empty() && commands.back().rfind(wait.Silent, 0) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(unit.Commands().back().rfind(wait.Silent, 0), 0u);
    auto removed = Clock::now();
    Vm().RemoveAdapter();
    Clicked failed = ClickedFrom(Answer(Vm().Reply(wait.LimitMs + 60000), wait.Button));
    double hostMs = std::chrono::duration<double, std::milli>(Clock::now() - removed).count();
    printf("real_drivers_test: adapter removed in a %d ms wait: the operation took %ld ms in the guest, "
           "%.0f ms from the removal on the host\n",
           wait.LimitMs, failed.Ms, hostMs);
    EXPECT_EQ(failed.Status, AnsiString(wait.Failure));
    EXPECT_EQ(failed.Set, Idle);
    EXPECT_EQ(failed.Boxes, 0);
    EXPECT_LT(failed.Ms, wait.LimitMs + 20000) << "a hang";
    EXPECT_LE(failed.Descriptors, held);

    Vm().AddAdapter();
    std::string again = Ask("adapter\t60000")[0];
    unit.AllNormal();
    Clicked check = Connect(driver, again, "0");
    EXPECT_EQ(check.Status, AnsiString("KX7 ユニット接続確認できました : V102"));
    EXPECT_EQ(check.Set, Connected);
    EXPECT_EQ(unit.Commands(), Check);
    EXPECT_EQ(check.Descriptors, held);
    EXPECT_EQ(DeviceOf(3), again);
    Ask("close");
}

const Wait Waits[] = {
    {"Button2", "F?", 50, "計測周波数の読出しエラーです ..."},
    {"Button1", "CFG", 2000, "書込みコマンドエラー(2) ..."},
    {"Cal_Zero_Btn", "CZ", 6000, "ゼロ校正エラー ... "},
};

INSTANTIATE_TEST_SUITE_P(RealDrivers, AdapterRemoved, ::testing::ValuesIn(Waits),
                         [](const auto& info) { return std::to_string(info.param.LimitMs) + "ms"; });

}  // namespace
