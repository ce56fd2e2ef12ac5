// The serial component against the simulated unit on a pseudo-terminal.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QTimer>

#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>

#include "CPDrv.h"
#include "PortFolder.h"
#include "SerialScenarios.h"
#include "Testing.h"

namespace {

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

    // Connect in a child process after the preparation: 1 when it
    // connected, 0 when it was refused, 2 when the preparation failed, -1
    // when it hung.
    int ConnectsInChild(int number, const std::function<bool()>& prepare = [] { return true; })
    {
        Child child([number, prepare] {
            if (!prepare()) return 2;
            TCommPortDriver port(nullptr);
            port.SetPort(number);
            return port.Connect() ? 1 : 0;
        });
        return child.Wait(30000);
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

// The behaviours that both builds share, on the Linux component in this
// process.
class SerialBehaviour : public ::testing::TestWithParam<SerialScenario> {
protected:
    PortFolderFixture Ports;
    kx7sim::SimUnit Unit{Ports.Path(), 3};
};

TEST_P(SerialBehaviour, OnLinux)
{
    TCommPortDriver port(nullptr);
    auto later = [](int ms, std::function<void()> act) { QTimer::singleShot(ms, std::move(act)); };
    RunScenario(GetParam(), Unit, Ports.Path(), [&](const std::vector<std::string>& steps) {
        std::vector<StepOutcome> outcomes;
        for (const std::string& step : steps) outcomes.push_back(RunStep(port, step, later));
        return outcomes;
    });
}

INSTANTIATE_TEST_SUITE_P(Both, SerialBehaviour, ::testing::ValuesIn(SerialScenarios()), ScenarioName);

// Sets the variable, or removes it when value is null.
void SetVariable(const char* name, const char* value)
{
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

// An environment variable, put back as it was when this goes.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : FName(name), FSet(getenv(name) != nullptr)
    {
        if (FSet) FValue = getenv(name);
    }
    ~SavedVariable() { SetVariable(FName, FSet ? FValue.c_str() : nullptr); }

private:
    const char* FName;
    bool FSet;
    std::string FValue;
};

TEST(PortFolder, WhereComNumbersAreLookedUp)
{
    TempFolder config;
    std::string ports = config.Path() + "/kx7-cal/ports";
    ASSERT_EQ(system(("mkdir -p '" + ports + "'").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (ports + "/com7").c_str()), 0);
    {
        SavedVariable comDir("KX7_COM_DIR"), configHome("XDG_CONFIG_HOME");
        unsetenv("KX7_COM_DIR");
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        EXPECT_EQ(PortFolder(), ports);
        EXPECT_EQ(DevicePathOf(7), ports + "/com7");
        setenv("KX7_COM_DIR", "/elsewhere", 1);
        EXPECT_EQ(PortFolder(), "/elsewhere");
    }
    EXPECT_EQ(DevicePathOf(0), "");
    // Without an entry: the machine's serial devices, the UARTs first.
    std::ifstream type("/sys/class/tty/ttyS0/type");
    if (int uart = 0; access("/dev/ttyS0", F_OK) == 0 && (type >> uart) && uart != 0) {
        EXPECT_EQ(DevicePathOf(1), "/dev/ttyS0");
    }
    for (auto [name, number] : {std::pair{"\\\\.\\COM3", 3}, std::pair{"\\\\.\\COM21", 21},
                                std::pair{"\\\\.\\COM", 0}, std::pair{"COM3", 0}, std::pair{"\\\\.\\COM3x", 0}}) {
        EXPECT_EQ(PortNumberOf(name), number) << name;
    }
}

// The system's port folder gives every user the COM numbers that root set
// there, after the user's own; an entry that anyone but root could have
// put there, or replaced, is ignored.
TEST(PortFolder, TheSystemFolderComesAfterTheUsersAndOnlyRootsEntriesCount)
{
    EXPECT_EQ(PortFolders{}.System, "/etc/kx7-cal/ports");
    if (getuid() != 0) GTEST_SKIP() << "needs root to own the system folder";
    const uid_t nobody = 65534;
    const struct {
        const char* Case;
        std::function<int(const std::string& base)> Change;
        bool Counts;
    } cases[] = {
        {"root's", [](const std::string&) { return 0; }, true},
        {"an entry of another user's",
         [](const std::string& base) { return lchown((base + "/etc/kx7-cal/ports/com4").c_str(), nobody, 0); }, false},
        {"in a folder of another user's",
         [](const std::string& base) { return chown((base + "/etc/kx7-cal/ports").c_str(), nobody, 0); }, false},
        {"in a folder that its group may write",
         [](const std::string& base) { return chmod((base + "/etc/kx7-cal/ports").c_str(), 0775); }, false},
        {"below a folder that everyone may write",
         [](const std::string& base) { return chmod((base + "/etc").c_str(), 0777); }, false},
        {"below a sticky folder that everyone may write, as /tmp",
         [](const std::string& base) { return chmod((base + "/etc").c_str(), 01777); }, true},
        {"below a folder of another user's",
         [](const std::string& base) { return chown((base + "/etc/kx7-cal").c_str(), nobody, 0); }, false},
        {"through a link to the folder",
         [](const std::string& base) {
             return rename((base + "/etc/kx7-cal").c_str(), (base + "/elsewhere").c_str()) ||
                    symlink((base + "/elsewhere").c_str(), (base + "/etc/kx7-cal").c_str());
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TempFolder base;
        ASSERT_EQ(chmod(base.Path().c_str(), 0755), 0);
        std::string user = base.Path() + "/user";
        std::string shared = base.Path() + "/etc/kx7-cal/ports";
        ASSERT_EQ(system(("mkdir -p -m 0755 '" + user + "' '" + shared + "'").c_str()), 0);
        ASSERT_EQ(symlink("/dev/ttyS3", (shared + "/com4").c_str()), 0);
        ASSERT_EQ(c.Change(base.Path()), 0) << strerror(errno);
        EXPECT_EQ(PortEntryOf(4, {user, shared}), c.Counts ? shared + "/com4" : "");
        // The user's own entry comes first, and a number without entries has none.
        ASSERT_EQ(symlink("/dev/ttyUSB0", (user + "/com4").c_str()), 0);
        EXPECT_EQ(PortEntryOf(4, {user, shared}), user + "/com4");
        EXPECT_EQ(PortEntryOf(5, {user, shared}), "");
    }
}

// kx7-sim tells the folder that the tool looks in. Null: the variable is
// not set.
TEST(PortFolder, TheSimulatedUnitPublishesWhereTheToolLooks)
{
    SavedVariable comDir("KX7_COM_DIR"), configHome("XDG_CONFIG_HOME"), home("HOME");
    setenv("HOME", "/home/someone", 1);
    for (auto [comDirValue, configHomeValue] : {std::pair{"/ports/named", "/config"}, std::pair{"", "/config"},
                                               std::pair<const char*, const char*>{nullptr, "/config"},
                                               std::pair<const char*, const char*>{nullptr, ""},
                                               std::pair<const char*, const char*>{nullptr, nullptr}}) {
        SetVariable("KX7_COM_DIR", comDirValue);
        SetVariable("XDG_CONFIG_HOME", configHomeValue);
        std::string help = Shell(std::string(KX7_SIM_PATH) + " --help");
        EXPECT_NE(help.find("(default: the one kx7-cal uses, " + PortFolder() + ")"), std::string::npos) << help;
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
    ExpectRaw8N1(settings);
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

TEST_F(Serial, ExclusiveModeIsTakenAndGivenBack)
{
    auto port = Open();
    EXPECT_TRUE(InExclusiveMode(Unit->SlavePath()));
    port->Disconnect();
    EXPECT_FALSE(InExclusiveMode(Unit->SlavePath()));
}

TEST_F(Serial, PortInExclusiveModeOfAnotherProgramIsRefusedAndLeftSo)
{
    int other = open(Unit->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
    TCommPortDriver port(nullptr);
    port.SetPort(3);
    EXPECT_FALSE(port.Connect());  // also for root
    int exclusive = 0;
    ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);  // the refused open let go of its lock
    flock(other, LOCK_UN);
    ioctl(other, TIOCNXCL);
    close(other);
    EXPECT_TRUE(port.Connect());
}

// A program that holds the port open with no lock of any kind (cat, socat,
// a terminal, a getty) would share the line and its replies.
TEST_F(Serial, PortThatAnotherProgramHoldsOpenIsRefused)
{
    const std::string device = Unit->SlavePath();
    const std::string link = Unit->LinkPath();
    auto program = [](const std::string& command, const std::string& path) {
        std::shared_ptr<Child> holder = HoldingProgram(command, path);
        EXPECT_NE(holder, nullptr) << "the program did not come to hold the port";
        return std::function<void()>([holder] {
            if (!holder) return;
            holder->Kill(SIGKILL);
            holder->Wait(5000);
        });
    };
    const struct {
        const char* Holder;
        bool RootOnly;
        std::function<std::function<void()>()> Hold;  // gives what lets go
    } cases[] = {
        {"sleep, reading and writing", false, [&] { return program("sleep 60 <>\"$0\"", device); }},
        {"sleep, reading only, by the port folder's link", false, [&] { return program("sleep 60 <\"$0\"", link); }},
        {"sleep, writing only, by the link", false, [&] { return program("sleep 60 >\"$0\"", link); }},
        {"cat, reading the line", false, [&] { return program("cat <>\"$0\" >/dev/null", device); }},
        {"a program of another user", true,
         [&] { return program("setpriv --reuid=65534 --regid=65534 --clear-groups sleep 60 <>\"$0\"", device); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Holder);
        if (c.RootOnly && getuid() != 0) continue;
        std::function<void()> letGo = c.Hold();
        TCommPortDriver port(nullptr);
        port.SetPort(3);
        EXPECT_FALSE(port.Connect());
        EXPECT_FALSE(port.Connected());
        EXPECT_FALSE(InExclusiveMode(device));
        letGo();
        EXPECT_TRUE(port.Connect());
    }
}

// A descriptor of the tool's own process is no other program's: one that
// it inherited (started with the port as its input) does not keep it from
// its port. A second opening of its own meets the first one's lock (above).
TEST_F(Serial, PortThatOnlyThisProcessHoldsOpenIsOpened)
{
    int inherited = open(Unit->LinkPath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(inherited, 0);
    TCommPortDriver port(nullptr);
    port.SetPort(3);
    EXPECT_TRUE(port.Connect());
    port.Disconnect();
    close(inherited);
}

// A child process that prepares and then waits to be killed; null when the
// preparation failed.
std::unique_ptr<Child> WaitingChild(const std::function<bool()>& prepare)
{
    int ready[2];
    if (pipe(ready) != 0) return nullptr;
    auto child = std::make_unique<Child>([&] {
        if (!prepare()) return 2;
        (void)!write(ready[1], "r", 1);
        pause();
        return 0;
    });
    close(ready[1]);
    char byte = 0;
    bool prepared = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return prepared ? std::move(child) : nullptr;
}

// Why Connect failed, as it says it in a child process that first becomes
// `user` with the one group `group` (root stays root), or "connected".
std::string CauseInChild(int number, uid_t user, gid_t group)
{
    int said[2];
    if (pipe(said) != 0) return "no pipe";
    Child child([&] {
        close(said[0]);
        if (user != 0 && (setgroups(1, &group) != 0 || setgid(group) != 0 || setuid(user) != 0)) return 2;
        TCommPortDriver port(nullptr);
        port.SetPort(number);
        std::string cause = port.Connect() ? "connected" : ConnectFailure();
        return write(said[1], cause.data(), cause.size()) == static_cast<ssize_t>(cause.size()) ? 0 : 3;
    });
    close(said[1]);
    std::string cause;
    char buffer[512];
    for (ssize_t size; (size = read(said[0], buffer, sizeof buffer)) > 0;) cause.append(buffer, static_cast<size_t>(size));
    close(said[0]);
    EXPECT_EQ(child.Wait(10000), 0);
    return cause;
}

std::string ProcessName(pid_t pid)
{
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name;
}

// What the operator reads in the status line's tooltip after a port did
// not open: the cause, and what to do next. A user other than root sees
// only the flocks and the names of other users' programs, not what they
// hold open, and meets the permissions of the device.
TEST_F(Serial, AFailedConnectSaysWhyAndWhatToDo)
{
    if (getuid() != 0) GTEST_SKIP() << "needs root to become another user and to own the device";
    const group* dialout = getgrnam("dialout");
    const group* nogroup = getgrgid(65534);
    ASSERT_TRUE(dialout && nogroup) << "no groups dialout and 65534 here";
    const uid_t root = 0, nobody = 65534;
    const std::string device = Unit->SlavePath();
    const std::string com3 = "COM3 (" + device + ")";
    const std::string plugIn = u8"\nUSB のアダプタなら、差し込んでから接続確認して下さい。";
    const std::string quitIt = u8"\nそのプログラムを終了してから接続確認して下さい。";
    const std::string usedBy = u8" は他のプログラムが使っています";
    const std::string notPermitted = u8" を開く権限がありません。\n";
    int unused = 21;
    while (unused > 3 && !DevicePathOf(unused).empty()) --unused;
    ASSERT_GT(unused, 3) << "this machine numbers every port";
    ASSERT_EQ(symlink("/nonexistent/ttyUSB9", (Ports.Path() + "/com5").c_str()), 0);
    std::ofstream(Ports.Path() + "/com6") << "no device";
    ASSERT_EQ(chmod(Ports.Path().c_str(), 0755), 0);  // others may look up the entries
    // The device's owner, group and mode for a case, and what holds it.
    auto device_is = [&](gid_t group, mode_t mode) {
        return chown(device.c_str(), root, group) == 0 && chmod(device.c_str(), mode) == 0;
    };
    // A program of root's that holds the device open, with a flock or in
    // exclusive mode when asked. Those that look are no copies of it: a
    // child process would hold what its parent holds.
    std::shared_ptr<Child> holder;
    auto held = [&](int lock) {
        holder = WaitingChild([&] {
            int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            return fd >= 0 && (lock != LOCK_EX || flock(fd, LOCK_EX | LOCK_NB) == 0) &&
                   (lock != TIOCEXCL || ioctl(fd, TIOCEXCL) == 0);
        });
        EXPECT_NE(holder, nullptr) << "the program did not come to hold the device";
        return std::function<void()>([&holder, &device, lock] {
            if (!holder) return;
            holder->Kill(SIGKILL);
            holder->Wait(5000);
            if (lock == TIOCEXCL) {
                int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                ioctl(fd, TIOCNXCL);  // a pseudo-terminal keeps the mode after its holder
                close(fd);
            }
        });
    };
    auto holderName = [&] {
        if (!holder) return std::string();
        return ProcessName(holder->Pid()) + u8" (プロセス " + std::to_string(holder->Pid()) + ")";
    };
    const struct {
        const char* Case;
        int Port;
        uid_t User;
        gid_t Group;
        mode_t Mode;
        gid_t DeviceGroup;
        std::function<std::function<void()>()> Hold;  // gives what lets go
        std::function<std::string()> Cause;
    } cases[] = {
        {"a number that names no device", unused, root, 0, 0620, 0, nullptr,
         [&] { return "COM" + std::to_string(unused) + u8" はこのパソコンにありません。" + plugIn; }},
        {"a link whose device is gone", 5, root, 0, 0620, 0, nullptr,
         [&] { return u8"COM5 は /nonexistent/ttyUSB9 ですが、このデバイスがありません。" + plugIn; }},
        {"no terminal", 6, root, 0, 0620, 0, nullptr,
         [&] { return "COM6 (" + Ports.Path() + u8"/com6) はシリアルポートではありません。"; }},
        {"held open by a program", 3, root, 0, 0620, 0, [&] { return held(0); },
         [&] { return com3 + usedBy + ": " + holderName() + u8"。" + quitIt; }},
        {"held open by a program of another user", 3, root, 0, 0620, 0,
         [&] {
             holder = HoldingProgram("setpriv --reuid=65534 --regid=65534 --clear-groups sleep 60 <>\"$0\"", device);
             // setpriv holds the device already before it becomes sleep.
             EXPECT_TRUE(holder && Within(20000, [&] { return ProcessName(holder->Pid()) == "sleep"; }));
             return std::function<void()>([&] { holder.reset(); });
         },
         [&] { return com3 + usedBy + u8": sleep (プロセス " + std::to_string(holder ? holder->Pid() : 0) + u8")。" + quitIt; }},
        {"flocked by root's program, seen by a user", 3, nobody, nobody, 0666, 0, [&] { return held(LOCK_EX); },
         [&] { return com3 + usedBy + ": " + holderName() + u8"。" + quitIt; }},
        {"in root's exclusive mode, seen by a user", 3, nobody, nobody, 0666, 0, [&] { return held(TIOCEXCL); },
         [&] { return com3 + usedBy + u8"。" + quitIt; }},
        {"a user outside the device's group", 3, nobody, nobody, 0660, dialout->gr_gid, nullptr,
         [&] {
             return com3 + notPermitted + u8"グループ dialout の人が開けます。次のコマンドで nobody を加えて、"
                                           u8"ログインし直して下さい:\nsudo adduser nobody dialout";
         }},
        {"a user who joined the group but did not log in again", 3, nobody, 1234, 0660, nogroup->gr_gid, nullptr,
         [&] {
             return com3 + notPermitted + u8"nobody はグループ " + nogroup->gr_name +
                    u8" に加えてありますが、このログインにはまだ効いていません。\nログインし直して下さい。";
         }},
        {"a device of root's alone", 3, nobody, nobody, 0600, 0, nullptr,
         [&] { return com3 + notPermitted + u8"このパソコンの管理者に、開けるようにしてもらって下さい。"; }},
        {"a device that the user may open", 3, nobody, nobody, 0666, 0, nullptr, [] { return "connected"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        ASSERT_TRUE(device_is(c.DeviceGroup, c.Mode)) << strerror(errno);
        std::function<void()> letGo = c.Hold ? c.Hold() : [] {};
        EXPECT_EQ(CauseInChild(c.Port, c.User, c.Group), c.Cause());
        letGo();
        // Only the latest Connect's cause is told.
        TCommPortDriver port(nullptr);
        port.SetPort(3);
        EXPECT_TRUE(port.Connect());
        EXPECT_EQ(ConnectFailure(), "");
    }
}

// The unit holds only its own side of the line, which another program
// would see as the port held open.
TEST_F(Serial, TheUnitHoldsOnlyItsSideAndServesEveryOpening)
{
    const std::string link = Unit->LinkPath();
    EXPECT_EQ(DescriptorsOf(getpid(), Unit->SlavePath()), 0);
    for (auto [rate, speed] : {std::pair{br115200, 115200}, std::pair{br38400, 38400}, std::pair{br115200, 115200}}) {
        auto port = Open(rate);
        EXPECT_EQ(Unit->LineSpeed(), speed);
        ASSERT_TRUE(port->SendZString("?\r"));
        EXPECT_EQ(Read(*port, 3, 2000), "OK\r");
        port->Disconnect();
        EXPECT_EQ(DescriptorsOf(getpid(), Unit->SlavePath()), 0);
    }
    EXPECT_EQ(Unit->Commands(), (std::vector<std::string>{"?", "?", "?"}));
    Unit.reset();
    struct stat entry{};
    EXPECT_NE(lstat(link.c_str(), &entry), 0);  // the unit's link goes with it
}

// Runs body where no exception can pass, as at the bottom of a program: one
// that escapes ends the process through std::terminate.
void Uncaught(const std::function<void()>& body) noexcept
{
    body();
}

void EarlierHandler(int)
{
    _exit(42);
}

// Lets the process map at most `more` bytes beyond what it has.
void LimitMemory(long more)
{
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlim_t limit = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + more);
    rlimit memory{limit, limit};
    setrlimit(RLIMIT_AS, &memory);
}

// A pseudo-terminal keeps its exclusive mode after its holder died, which
// refuses every later opener, root too; so every end that runs code of ours
// gives it back. A handler that was there before still runs.
TEST_F(Serial, EveryAbortGivesTheExclusiveModeBack)
{
    const struct {
        const char* Abort;
        int Signal;  // the one that had a handler before, or 0
        std::function<void()> Die;
        int End;  // exit code; 128 + n after signal n
    } cases[] = {
        {"an uncaught exception", 0, [] { throw std::runtime_error("not caught"); }, 128 + SIGABRT},
        // Under AddressSanitizer: its out-of-memory report, which ends in
        // abort() as the suite runs it (abort_on_error=1).
        {"std::bad_alloc in the toolkit, under a memory limit", 0,
         [] {
             LimitMemory(64 << 20);
             QTimer::singleShot(0, [] { QByteArray large(256 << 20, 'x'); });
             Application->ProcessMessages();
         },
         128 + SIGABRT},
        {"std::abort", 0, [] { std::abort(); }, 128 + SIGABRT},
        {"exit() with the port open", 0, [] { std::exit(7); }, 7},
        {"SIGSEGV, a write to a read-only page", SIGSEGV,
         [] {
             void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             *static_cast<volatile char*>(page) = 1;
         },
         42},
        {"SIGILL, an invalid instruction", SIGILL, [] { __builtin_trap(); }, 42},
        {"SIGBUS", SIGBUS, [] { raise(SIGBUS); }, 42},
        {"SIGFPE", SIGFPE, [] { raise(SIGFPE); }, 42},
        {"SIGSEGV sent by another program", SIGSEGV, [] { kill(getpid(), SIGSEGV); }, 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Abort);
        Unit = std::make_unique<kx7sim::SimUnit>(Ports.Path(), 3);
        Child child([&] {
            if (c.Signal != 0) signal(c.Signal, EarlierHandler);
            TCommPortDriver port(nullptr);
            port.SetPort(3);
            if (!port.Connect()) return 2;
            Uncaught(c.Die);
            return 3;
        });
        EXPECT_EQ(child.Wait(20000), c.End);
        EXPECT_FALSE(InExclusiveMode(Unit->SlavePath()));
        TCommPortDriver port(nullptr);
        port.SetPort(3);
        EXPECT_TRUE(port.Connect());
    }
}

TEST_F(Serial, PortFolderEntriesAreKnownByTheirDevName)
{
    struct stat slave{};
    ASSERT_EQ(stat(Unit->SlavePath().c_str(), &slave), 0);
    std::string node = Ports.Path() + "/com4";  // another inode of the same device
    if (mknod(node.c_str(), S_IFCHR | 0600, slave.st_rdev) != 0) GTEST_SKIP() << "cannot make a device node";
    EXPECT_EQ(DeviceNodeOf(node), Unit->SlavePath());
    EXPECT_EQ(DeviceNodeOf(Unit->LinkPath()), Unit->SlavePath());
    EXPECT_EQ(DeviceNodeOf("/dev/null"), "/dev/null");
    std::ofstream(Ports.Path() + "/com5") << "not a device";
    EXPECT_EQ(DeviceNodeOf(Ports.Path() + "/com5"), "");
    EXPECT_EQ(DeviceNodeOf(Ports.Path() + "/com6"), "");
}

// A UUCP lock file in the lock folder, named for the simulated unit's
// device, removed after the test.
class LockFile : public Serial {
protected:
    void SetUp() override
    {
        if (access("/var/lock", W_OK) != 0) GTEST_SKIP() << "cannot write /var/lock";
        Serial::SetUp();
        Path = "/var/lock/LCK..pts_" + Unit->SlavePath().substr(strlen("/dev/pts/"));
    }
    void TearDown() override { Remove(); }
    void Remove()
    {
        unlink(Path.c_str());
        rmdir(Path.c_str());
    }
    // A file of the given owner's.
    void Write(const std::string& content, uid_t owner = getuid())
    {
        int fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << strerror(errno);
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        EXPECT_EQ(fchown(fd, owner, owner), 0) << strerror(errno);
        close(fd);
    }

    std::string Path;
};

pid_t ReapedPid()
{
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(LockFile, PortIsRefusedWhileItsLockFileNamesALiveProcess)
{
    if (getuid() != 0) GTEST_SKIP() << "the lock files of this table are root's";
    // Binary pids, whose first byte is not printable.
    auto binary = [](int pid) { return std::string(reinterpret_cast<const char*>(&pid), sizeof pid); };
    const struct {
        std::string Content;
        bool Refused;
    } cases[] = {
        {"      " + std::to_string(getpid()) + "\n", true},
        {"1\n", true},
        {binary(1), true},
        {binary(-1), false},
        {"  " + std::to_string(ReapedPid()) + "\n", false},  // stale
        {"  99999999\n", false},
        {"4294967295\n", false},
        {"4294967297\n", false},
        {"0\n", false},
        {"-1\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("lock file '" + c.Content + "'");
        Write(c.Content);
        TCommPortDriver port(nullptr);
        port.SetPort(3);
        EXPECT_EQ(port.Connect(), !c.Refused);
    }
}

// Everyone may write into the lock folder, and the names are predictable;
// a lock file counts only when root wrote it or the user whose process it
// names. Another is left where it is.
TEST_F(LockFile, CountsOnlyWhenRootOrTheUserOfTheNamedProcessWroteIt)
{
    if (getuid() != 0) GTEST_SKIP() << "needs root to make files and processes of other users";
    const uid_t nobody = 65534;
    auto nobodys = WaitingChild([&] { return setgid(nobody) == 0 && setuid(nobody) == 0; });
    ASSERT_NE(nobodys, nullptr) << "the process did not become nobody's";
    const struct {
        const char* Lock;
        uid_t Owner;
        pid_t Pid;
        bool Refused;
    } cases[] = {
        {"nobody's, naming init", nobody, 1, false},
        {"nobody's, naming this process of root's", nobody, getpid(), false},
        {"nobody's, naming a process of nobody's", nobody, nobodys->Pid(), true},
        {"another user's, naming a process of nobody's", 1234, nobodys->Pid(), false},
        {"root's, naming init", 0, 1, true},
        {"root's, naming this process", 0, getpid(), true},
        {"root's, naming a process of nobody's", 0, nobodys->Pid(), true},
        {"nobody's, naming a process that has ended", nobody, ReapedPid(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Lock);
        Write("      " + std::to_string(c.Pid) + "\n", c.Owner);
        TCommPortDriver port(nullptr);
        port.SetPort(3);
        EXPECT_EQ(port.Connect(), !c.Refused);
        struct stat lock{};
        EXPECT_EQ(lstat(Path.c_str(), &lock), 0);
        EXPECT_EQ(lock.st_uid, c.Owner);
    }
}

// A pseudo-terminal opens only through its own inode, not through a device
// node made elsewhere, so the entry is the terminal mounted over a file, in a
// mount namespace of the child's own.
TEST_F(LockFile, IsLookedUpByTheDevNameOfAnEntryThatIsNoLink)
{
    std::string entry = Ports.Path() + "/com4";
    std::ofstream(entry).close();
    auto mounted = [&] {
        return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount(Unit->SlavePath().c_str(), entry.c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
    Write(std::to_string(getpid()) + "\n");
    int refused = ConnectsInChild(4, mounted);
    if (refused == 2) GTEST_SKIP() << "cannot mount here";
    EXPECT_EQ(refused, 0);
    Remove();
    EXPECT_EQ(ConnectsInChild(4, mounted), 1);
}

TEST_F(LockFile, WhatStandsInALockFilesPlaceIsNoLockAndDoesNotBlock)
{
    std::string named = Ports.Path() + "/naming-this-process";
    std::ofstream(named) << getpid() << "\n";
    const struct {
        const char* Kind;
        std::function<int(const std::string&)> Make;
    } cases[] = {
        {"FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0666); }},
        {"link to /dev/ptmx", [](const std::string& path) { return symlink("/dev/ptmx", path.c_str()); }},
        {"link to a lock file", [&](const std::string& path) { return symlink(named.c_str(), path.c_str()); }},
        {"device", [](const std::string& path) { return mknod(path.c_str(), S_IFCHR | 0666, makedev(5, 2)); }},
        {"directory", [](const std::string& path) { return mkdir(path.c_str(), 0777); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        Remove();
        ASSERT_EQ(c.Make(Path), 0) << strerror(errno);
        EXPECT_EQ(ConnectsInChild(3), 1);
    }
}

}  // namespace
