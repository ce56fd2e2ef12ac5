// What the operator feels of the tool, each figure measured beside its
// reference in the same run: processor time while it waits, how soon a
// reply is taken, how exactly a time limit is kept, how much a connection
// check adds to the same exchanges on bare termios and how it compares with
// the same check on other serial libraries, also through a modelled USB
// adapter, what its look for programs holding the port costs, how fast it
// starts and how much memory it takes. Prints one table and exits 0
// whatever it finds.
//   kx7_bench            (from the build folder: bench/kx7_bench)
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCheckBox>

#include "Bare.h"
#include "DeviceHolders.h"
#include "KX7_Cal_Main.h"
#include "Peers.h"
#include "Processes.h"
#include "QtForms.h"
#include "SimUnit.h"
#include "Table.h"
#include "WineRows.h"
#include "Windows.h"

// Last: its macros would clash with the toolkit's headers.
#include <X11/Xlib.h>

namespace {

int DescriptorsIn(const std::string& folder)
{
    int count = 0;
    DIR* fds = opendir(folder.c_str());
    if (!fds) return 0;
    while (dirent* entry = readdir(fds)) count += entry->d_name[0] != '.';
    closedir(fds);
    return count;
}

int OpenDescriptors()
{
    return DescriptorsIn("/proc/self/fd") - 1;  // less the listing itself
}

pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    pid_t pid = fork();
    if (pid != 0) return pid;
    for (const std::string& setting : environment) putenv(strdup(setting.c_str()));
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execv(args[0], args.data());
    _exit(127);
}

// SIGTERM quits the program as its quit button does, giving the port back;
// after SIGKILL a pseudo-terminal would stay in exclusive mode.
void Stop(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 500 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) usleep(10000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A private X server, and a watch for the windows that appear on it.
class XServer {
public:
    // Xvfb picks a free display number; another server starting at the
    // same moment can take it first, and this one then ends. It is started
    // again.
    XServer()
    {
        for (int attempt = 0; attempt < 3 && !FDisplay; ++attempt) Launch();
    }
    ~XServer()
    {
        if (FDisplay) XCloseDisplay(FDisplay);
        if (FPid > 0) Stop(FPid);
    }
    bool Ready() const { return FDisplay != nullptr; }

    // Waits for the next window mapped on the screen; its top-left corner
    // goes to x and y. False after timeoutMs.
    bool WaitForMappedWindow(int timeoutMs, int& x, int& y)
    {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            while (XPending(FDisplay)) {
                XEvent event;
                XNextEvent(FDisplay, &event);
                if (event.type != MapNotify) continue;
                XWindowAttributes attributes;
                XGetWindowAttributes(FDisplay, event.xmap.window, &attributes);
                if (attributes.width < 100) continue;  // not a top-level window of the tool's size
                x = attributes.x;
                y = attributes.y;
                return true;
            }
            pollfd watch{ConnectionNumber(FDisplay), POLLIN, 0};
            poll(&watch, 1, 5);
        }
        return false;
    }

    void Click(int x, int y)
    {
        std::string command = "DISPLAY=" + Name + " xdotool mousemove --sync " + std::to_string(x) + " " +
                              std::to_string(y) + " click 1";
        (void)!system(command.c_str());
    }

    std::string Name;

private:
    void Launch()
    {
        Name.clear();
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return;
        FPid = fork();
        if (FPid == 0) {
            close(pipeFds[0]);
            execlp("Xvfb", "Xvfb", "-displayfd", std::to_string(pipeFds[1]).c_str(), "-screen", "0", "1024x768x24",
                   "-nolisten", "tcp", nullptr);
            _exit(127);
        }
        close(pipeFds[1]);
        char number[16] = {};
        if (read(pipeFds[0], number, sizeof number - 1) > 0) Name = ":" + std::string(number, strcspn(number, "\n"));
        close(pipeFds[0]);
        FDisplay = Name.empty() ? nullptr : XOpenDisplay(Name.c_str());
        if (FDisplay) {
            XSelectInput(FDisplay, DefaultRootWindow(FDisplay), SubstructureNotifyMask);
        } else if (FPid > 0) {
            Stop(FPid);
            FPid = -1;
        }
    }

    pid_t FPid = -1;
    Display* FDisplay = nullptr;
};

// Time from the start of a program until it has shown its window: under X
// the moment its window is mapped; offscreen the last moment it ran before
// it first sat idle for 100 ms in its event loop.
struct Started {
    double Ms = 0;
    long PeakKb = 0;
};

Started StartOnX(XServer& x, const std::string& program, const std::vector<std::string>& environment)
{
    Started started;
    auto begin = Clock::now();
    pid_t pid = Start({program}, environment);
    int left = 0;
    int top = 0;
    if (x.WaitForMappedWindow(10000, left, top)) started.Ms = Ms(Clock::now() - begin);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    started.PeakKb = StatusKiB(pid, "VmHWM:");
    Stop(pid);
    return started;
}

Started StartOffscreen(const std::string& program, const std::vector<std::string>& environment)
{
    Started started;
    auto begin = Clock::now();
    pid_t pid = Start({program}, environment);
    double last = -1;
    auto lastChange = begin;
    while (Clock::now() - begin < std::chrono::seconds(10)) {
        double cpu = ProcessCpuMs(pid);
        auto now = Clock::now();
        if (cpu != last) {
            last = cpu;
            lastChange = now;
        } else if (now - lastChange > std::chrono::milliseconds(100) && cpu > 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    started.Ms = Ms(lastChange - begin);
    started.PeakKb = StatusKiB(pid, "VmHWM:");
    Stop(pid);
    return started;
}

// A port folder with the simulated unit as COM3.
struct Bench {
    std::string Folder;
    kx7sim::SimUnit* Unit = nullptr;
    TFormMain* Form = nullptr;
};

void Reconnect(Bench& bench)
{
    bench.Form->CommPort_Close();
    bench.Form->CheckBtnClick(nullptr);
}

// 1. The real program waiting 6000 ms for "CZ": silent, and with the first
// byte of the reply already queued.
void WaitingCpu(Bench& bench)
{
    XServer x;
    if (!x.Ready()) {
        Row("CPU while waiting (real program)", "no X server", "-", "-", "< 1% of a core", false);
        return;
    }
    for (bool partly : {false, true}) {
        char runtime[] = "/tmp/kx7-bench-run-XXXXXX";
        mkdtemp(runtime);
        bench.Unit->AllNormal();
        pid_t pid = Start({KX7_CAL_PATH}, {"DISPLAY=" + x.Name, "QT_QPA_PLATFORM=xcb", "KX7_COM_DIR=" + bench.Folder,
                                           "XDG_RUNTIME_DIR=" + std::string(runtime)});
        int left = 0;
        int top = 0;
        std::string figure = partly ? "CPU, 6000 ms wait, 1 of 3 bytes queued" : "CPU, silent 6000 ms wait";
        if (!x.WaitForMappedWindow(10000, left, top)) {
            Row(figure, "no window", "-", "-", "< 1% of a core", false);
            Stop(pid);
            continue;
        }
        bench.Unit->ClearLog();
        x.Click(left + 380 + 37, top + 272 + 12);
        bench.Unit->WaitForCommands(5, 5000);
        if (partly) {
            bench.Unit->Answer("CZ", {{0, "O"}});
        } else {
            bench.Unit->Silent("CZ");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        x.Click(left + 272 + 48 + 44, top + 56 + 24 + 12);
        bench.Unit->WaitForCommands(7, 5000);
        // Measured from the command on: the wait alone, not the click.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        double cpu = ProcessCpuMs(pid);
        auto begin = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(5800));
        double share = (ProcessCpuMs(pid) - cpu) / Ms(Clock::now() - begin) * 100.0;
        Row(figure, Fixed(share, "% core"), "-", "-", "< 1% of a core", share < 1.0);
        Stop(pid);
        std::string remove = std::string("rm -rf ") + runtime;
        (void)!system(remove.c_str());
    }
    bench.Unit->AllNormal();
}

// A bare "?" exchange: the time from the unit's last byte to having the reply.
double ReferenceLatencyMs(kx7sim::SimUnit& unit, int fd)
{
    BareExchange(fd, "?\r", 3);
    return Ms(Clock::now() - unit.LastWrite());
}

// 2. From the unit's last byte to the exchange returning.
void ReplyLatency(Bench& bench)
{
    std::vector<double> ours;
    std::vector<double> reference;
    for (int i = 0; i < 2000; ++i) {
        char command[12] = "?";
        char expected[3] = "OK";
        bench.Form->CommPort_Command(command, expected, 50);
        ours.push_back(Ms(Clock::now() - bench.Unit->LastWrite()));
    }
    bench.Form->CommPort_Close();
    int fd = OpenBare(bench.Unit->SlavePath());
    for (int i = 0; i < 2000; ++i) reference.push_back(ReferenceLatencyMs(*bench.Unit, fd));
    close(fd);
    double median = Median(ours);
    double referenceMedian = Median(reference);
    Row("reply latency, median (2000 exchanges)", Fixed(median, "ms"), Fixed(referenceMedian, "ms"),
        Difference(median, referenceMedian), "within 0.3 ms of ref.", median - referenceMedian <= 0.3);
    double p99 = Percentile(ours, 0.99);
    Row("reply latency, 99th percentile", Fixed(p99, "ms"), Fixed(Percentile(reference, 0.99), "ms"),
        Difference(p99, Percentile(reference, 0.99)), "< 2 ms", p99 < 2.0);
    Reconnect(bench);
}

// 3. Against a silent unit: from the command to giving up, minus the limit.
void TimeLimits(Bench& bench)
{
    bench.Unit->Silent("?");
    for (int limit : {50, 2000, 6000}) {
        std::vector<double> late;
        int rounds = limit == 50 ? 60 : 5;
        for (int i = 0; i < rounds; ++i) {
            char command[12] = "?";
            char expected[3] = "OK";
            auto begin = Clock::now();
            bench.Form->CommPort_Command(command, expected, limit);
            late.push_back(Ms(Clock::now() - begin) - limit);
        }
        double least = *std::min_element(late.begin(), late.end());
        double median = Median(late);
        Row("limit " + std::to_string(limit) + " ms, silent unit: given up at limit +", Fixed(median, "ms"),
            std::to_string(limit) + " ms", "min +" + Fixed(least, "ms"), "min > 0, median <= 2 ms",
            least > 0 && median <= 2.0);
    }
    // The unit's own pause can run late on a busy machine: only replies
    // that really were complete 2 ms or more before the limit count.
    bench.Unit->Answer("?", {{47, "OK\r"}});
    int early = 0;
    int taken = 0;
    for (int i = 0; i < 60; ++i) {
        char command[12] = "?";
        char expected[3] = "OK";
        auto begin = Clock::now();
        bool ok = bench.Form->CommPort_Command(command, expected, 50);
        bench.Unit->WaitUntilAnswered(1000);
        if (Ms(bench.Unit->LastWrite() - begin) > 48.0) continue;
        ++early;
        taken += ok ? 1 : 0;
    }
    Row("reply complete >= 2 ms before a 50 ms limit", std::to_string(taken) + " of " + std::to_string(early) + " taken",
        "-", "-", "all taken", early > 0 && taken == early);
    bench.Unit->AllNormal();
}

// The programs that run a connection check on request, each in a process
// of its own, so that none shares a process with the simulated unit: bare
// termios, the tool as it runs, the tool with its look for holders seeing
// only its own process (in a process namespace and /proc of its own), and
// the peers, the same check written on pyserial and on Qt Serial Port by
// the documented calls of each.
struct CheckPrograms {
    explicit CheckPrograms(const Bench& bench);
    CheckProgram Bare;
    CheckProgram Tool;
    CheckProgram ToolAlone;
    CheckProgram Pyserial;
    std::unique_ptr<CheckProgram> QtSerialPort;
};

std::vector<std::string> InPrivateProc(std::vector<std::string> argv)
{
    std::vector<std::string> unshare{"unshare", "--pid", "--fork", "--mount-proc"};
    if (getuid() != 0) unshare.insert(unshare.begin() + 1, {"--user", "--map-root-user"});
    argv.insert(argv.begin(), unshare.begin(), unshare.end());
    return argv;
}

// The port folder serves as the toolkit's runtime folder too: private, and
// removed at the end.
std::vector<std::string> ToolEnvironment(const Bench& bench)
{
    return {"KX7_COM_DIR=" + bench.Folder, "XDG_RUNTIME_DIR=" + bench.Folder};
}

// The script runs on Debian's interpreter, for which python3-serial is
// installed; another python3 on the PATH may not have it.
CheckPrograms::CheckPrograms(const Bench& bench)
    : Bare({BARE_CHECK_PATH, bench.Unit->SlavePath()}, {}),
      Tool({TOOL_CHECK_PATH}, ToolEnvironment(bench)),
      ToolAlone(InPrivateProc({TOOL_CHECK_PATH}), ToolEnvironment(bench)),
      Pyserial({"/usr/bin/python3", PYSERIAL_CHECK_PATH, bench.Unit->SlavePath()}, {})
{
#ifdef QT_SERIAL_PORT_CHECK_PATH
    QtSerialPort = std::make_unique<CheckProgram>(std::vector<std::string>{QT_SERIAL_PORT_CHECK_PATH,
                                                                           bench.Unit->SlavePath()},
                                                  std::vector<std::string>{});
#endif
}

// One of the ways of running the check, with what it measured.
struct Contender {
    Contender(std::string name, std::function<bool(int baud, double& ms)> check, int adapterLatencyMs = 0)
        : Name(std::move(name)), Check(std::move(check)), AdapterLatencyMs(adapterLatencyMs)
    {
    }
    std::string Name;
    std::function<bool(int baud, double& ms)> Check;
    int AdapterLatencyMs;
    std::vector<double> Checks;
    int Failed = 0;

    bool Measured() const { return !Checks.empty() && Failed == 0; }
    double Median() const { return Checks.empty() ? 0 : ::Median(Checks); }
    std::string Figure() const
    {
        if (Checks.empty()) return "no check ran";
        std::string figure = Fixed(Median(), "ms");
        return Failed == 0 ? figure : figure + ", " + std::to_string(Failed) + " failed";
    }
};

std::function<bool(int, double&)> Through(CheckProgram* program)
{
    return [program](int baud, double& ms) { return program && program->Check(baud, ms); };
}

// Rounds of checks at baud, the contenders taking turns and each round
// starting with the next one, so that none always follows the same other.
void TakeTurns(Bench& bench, std::vector<Contender>& contenders, int baud, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        for (size_t turn = 0; turn < contenders.size(); ++turn) {
            Contender& contender = contenders[(static_cast<size_t>(round) + turn) % contenders.size()];
            bench.Unit->SetAdapterLatency(contender.AdapterLatencyMs);
            bench.Unit->ClearLog();  // the simulated unit's log lives in this process
            double ms = 0;
            if (contender.Check(baud, ms)) {
                contender.Checks.push_back(ms);
            } else {
                ++contender.Failed;
            }
        }
    }
    bench.Unit->SetAdapterLatency(0);
}

std::string Share(double value, double reference)
{
    char share[32];
    snprintf(share, sizeof share, "%+.1f %%", (value / reference - 1) * 100);
    return share;
}

// 4. A connection check with every byte at the line speed: the tool as it
// runs, the tool without its look for holders, and its peers, beside the
// same exchanges on bare termios against the same unit, taken in turns.
// The tool's targets are for the check without the look, which the peers
// and the bare check do not make.
void LineTime(Bench& bench, CheckPrograms& programs)
{
    bench.Form->CommPort_Close();  // a port that this process held would be refused
    bench.Unit->SetPaced(true);
    for (int baud : {115200, 38400}) {
        std::vector<Contender> contenders{
            {"bare termios", Through(&programs.Bare)},
            {"tool, with its look for holders", Through(&programs.Tool)},
            {"tool, without the look", Through(&programs.ToolAlone)},
            {"pyserial", Through(&programs.Pyserial)},
            {programs.QtSerialPort ? "Qt Serial Port" : "Qt Serial Port (not built)",
             Through(programs.QtSerialPort.get())},
        };
        TakeTurns(bench, contenders, baud, 50);
        const Contender& bare = contenders[0];
        const Contender& tool = contenders[2];
        std::string at = "check " + std::to_string(baud) + ": ";
        double wire = 36 * 10 * 1000.0 / baud;
        Row(at + "bare termios (wire " + Fixed(wire, "ms") + ")", bare.Figure(), "-", "-", "-", bare.Measured());
        std::string reference = Fixed(bare.Median(), "ms") + " bare";
        for (size_t i = 1; i < contenders.size(); ++i) {
            const Contender& contender = contenders[i];
            std::string comparison = contender.Checks.empty() ? "-" : Share(contender.Median(), bare.Median());
            const char* target = "-";
            bool met = contender.Measured();
            if (&contender == &tool) {
                target = "within 5% of bare";
                met = met && tool.Median() <= 1.05 * bare.Median();
            } else if (i > 2) {
                target = "slower than the tool";
                met = met && tool.Measured() && contender.Median() > tool.Median();
            }
            Row(at + contender.Name, contender.Figure(), reference, comparison, target, met);
        }
    }
    bench.Unit->SetPaced(false);
    Reconnect(bench);
}

// 5. The check through a USB adapter as FTDI makes them, modelled: the
// unit's replies held by the adapter's latency timer, at 1 ms where the
// program asked the driver for low latency (the tool) and at the chip's
// 16 ms where it left it alone (the peers' defaults), beside bare termios
// under each timer. After the first, every reply of the five waits a whole
// period of the timer, so that a 16 ms timer costs at least 4 x (16 - 1) ms
// more than a 1 ms one: the tool, without its look for holders as above,
// must be ahead of each peer by that much.
void AdapterModel(Bench& bench, CheckPrograms& programs)
{
    bench.Form->CommPort_Close();
    bench.Unit->SetPaced(true);
    auto bare = Through(&programs.Bare);
    std::vector<Contender> contenders{
        {"tool without the look (1 ms)", Through(&programs.ToolAlone), 1},
        {"tool with its look (1 ms)", Through(&programs.Tool), 1},
        {"pyserial (16 ms)", Through(&programs.Pyserial), 16},
        {programs.QtSerialPort ? "Qt Serial Port (16 ms)" : "Qt Serial Port (not built)",
         Through(programs.QtSerialPort.get()), 16},
        {"bare termios, 1 ms", bare, 1},
        {"bare termios, 16 ms", bare, 16},
    };
    TakeTurns(bench, contenders, 115200, 30);
    const Contender& tool = contenders[0];
    const Contender* peers[] = {&contenders[2], &contenders[3]};
    std::string bare1 = Fixed(contenders[4].Median(), "ms") + " bare";
    std::string bare16 = Fixed(contenders[5].Median(), "ms") + " bare";
    bool fastest = tool.Measured();
    for (const Contender* peer : peers) fastest = fastest && peer->Measured() && tool.Median() < peer->Median();
    std::string at = "FTDI model 115200: ";
    Row(at + tool.Name, tool.Figure(), bare1, Share(tool.Median(), contenders[4].Median()), "fastest of the three",
        fastest);
    const Contender& withLook = contenders[1];
    Row(at + withLook.Name, withLook.Figure(), bare1, Share(withLook.Median(), contenders[4].Median()), "-",
        withLook.Measured());
    constexpr double Margin = 4 * (16 - 1);
    for (const Contender* peer : peers) {
        bool met = peer->Measured() && tool.Measured() && peer->Median() - tool.Median() >= Margin;
        Row(at + peer->Name, peer->Figure(), bare16,
            peer->Checks.empty() ? "-" : "+" + Fixed(peer->Median() - tool.Median(), "ms", 1) + " on tool",
            "tool >= 60 ms faster", met);
    }
    bench.Unit->SetPaced(false);
    Reconnect(bench);
}

// The processes whose descriptors this user may look into, and those
// descriptors, now.
struct Visible {
    int Processes = 0;
    int Descriptors = 0;
};

Visible VisibleNow()
{
    Visible visible;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::string folder = std::string("/proc/") + entry->d_name + "/fd";
        if (access(folder.c_str(), R_OK) != 0) continue;
        ++visible.Processes;
        visible.Descriptors += DescriptorsIn(folder);
    }
    closedir(proc);
    return visible;
}

double LookMs(const std::string& device)
{
    std::vector<double> looks;
    for (int i = 0; i < 200; ++i) {
        auto begin = Clock::now();
        HolderOf(device);
        looks.push_back(Ms(Clock::now() - begin));
    }
    return Median(looks);
}

void LookRow(const std::string& who, double ms, Visible visible)
{
    Row("look for holders as " + who + ": " + std::to_string(visible.Processes) +
            (visible.Processes == 1 ? " process, " : " processes, ") +
            std::to_string(visible.Descriptors) + " fds",
        Fixed(ms, "ms"), "-", "-", "- (not in the check's)", true);
}

// What the check's look for programs that hold the port open costs: as
// root, who may look into every process, and as an ordinary user (nobody,
// from a child process), who sees only processes of its own, as an
// operator runs the tool.
void HoldersLook(Bench& bench)
{
    std::string device = bench.Unit->SlavePath();
    double ms = LookMs(device);
    LookRow(getuid() == 0 ? "root" : "this user", ms, VisibleNow());
    if (getuid() != 0) return;
    int results[2];
    if (pipe(results) != 0) return;
    pid_t child = fork();
    if (child == 0) {
        close(results[0]);
        constexpr uid_t Nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0) _exit(1);
        double userMs = LookMs(device);
        Visible visible = VisibleNow();
        dprintf(results[1], "%f %d %d\n", userMs, visible.Processes, visible.Descriptors);
        _exit(0);
    }
    close(results[1]);
    char answer[128] = {};
    ssize_t got = read(results[0], answer, sizeof answer - 1);
    close(results[0]);
    waitpid(child, nullptr, 0);
    Visible visible;
    double userMs = 0;
    if (got <= 0 || sscanf(answer, "%lf %d %d", &userMs, &visible.Processes, &visible.Descriptors) != 3) {
        Row("look for holders as user nobody", "did not run", "-", "-", "- (not in the check's)", false);
        return;
    }
    LookRow("user nobody", userMs, visible);
}

// 6. Start-up and peak memory of the tool beside a bare Qt window of the
// same size and control count, started alternately. Gives the tool's
// start-up on Xvfb.
double StartUp(Bench& bench)
{
    char runtime[] = "/tmp/kx7-bench-run-XXXXXX";
    mkdtemp(runtime);
    std::vector<std::string> environment{"KX7_COM_DIR=" + bench.Folder, "XDG_RUNTIME_DIR=" + std::string(runtime)};
    XServer x;
    double onXMs = 0;
    for (bool onX : {false, true}) {
        if (onX && !x.Ready()) continue;
        std::vector<std::string> env = environment;
        env.push_back(onX ? "QT_QPA_PLATFORM=xcb" : "QT_QPA_PLATFORM=offscreen");
        env.push_back("DISPLAY=" + x.Name);
        std::vector<double> toolMs, floorMs, toolKb, floorKb;
        for (int i = 0; i < 11; ++i) {
            Started tool = onX ? StartOnX(x, KX7_CAL_PATH, env) : StartOffscreen(KX7_CAL_PATH, env);
            Started floor = onX ? StartOnX(x, FLOOR_PATH, env) : StartOffscreen(FLOOR_PATH, env);
            toolMs.push_back(tool.Ms);
            floorMs.push_back(floor.Ms);
            toolKb.push_back(static_cast<double>(tool.PeakKb));
            floorKb.push_back(static_cast<double>(floor.PeakKb));
        }
        std::string where = onX ? " (Xvfb)" : " (offscreen)";
        double time = Median(toolMs);
        double floorTime = Median(floorMs);
        if (onX) onXMs = time;
        Row("start-up to window shown" + where, Fixed(time, "ms", 1), Fixed(floorTime, "ms", 1) + " Qt",
            Ratio(time, floorTime), "<= 1.3 x bare Qt", time <= 1.3 * floorTime);
        double memory = Median(toolKb) / 1024;
        double floorMemory = Median(floorKb) / 1024;
        Row("peak resident memory" + where, Fixed(memory, "MiB", 1), Fixed(floorMemory, "MiB", 1) + " Qt",
            Ratio(memory, floorMemory), "<= 1.3 x bare Qt", memory <= 1.3 * floorMemory);
    }
    std::string remove = std::string("rm -rf ") + runtime;
    (void)!system(remove.c_str());
    return onXMs;
}

// 1000 connection checks in a row: nothing may grow.
void Endurance(Bench& bench)
{
    for (int i = 0; i < 20; ++i) Reconnect(bench);  // warm-up: first-use allocations
    bench.Unit->ClearLog();
    int fdsBefore = OpenDescriptors();
    long rssBefore = StatusKiB(getpid(), "VmRSS:");
    std::vector<double> checks;
    int failed = 0;
    for (int i = 0; i < 1000; ++i) {
        bench.Unit->ClearLog();  // the simulated unit's log lives in this process too
        bench.Form->CommPort_Close();
        auto begin = Clock::now();
        bench.Form->CheckBtnClick(nullptr);
        checks.push_back(Ms(Clock::now() - begin));
        failed += bench.Form->CommPort == nullptr ? 1 : 0;
    }
    int fdsAfter = OpenDescriptors();
    long rssAfter = StatusKiB(getpid(), "VmRSS:");
    std::string perCheck = Fixed(Median(checks), "ms");
    if (failed > 0) perCheck += ", " + std::to_string(failed) + " failed";
    Row("1000 connection checks: time per check", perCheck, "-", "-", "-", true);
    Row("open descriptors before / after", std::to_string(fdsBefore) + " / " + std::to_string(fdsAfter), "-",
        std::to_string(fdsAfter - fdsBefore), "no growth", fdsAfter <= fdsBefore);
    Row("resident memory before / after", std::to_string(rssBefore) + " / " + std::to_string(rssAfter) + " KiB",
        "-", std::to_string(rssAfter - rssBefore) + " KiB", "no growth (< 256 KiB)", rssAfter - rssBefore < 256);
}

}  // namespace

int main(int, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char folder[] = "/tmp/kx7-bench-XXXXXX";
    mkdtemp(folder);
    setenv("KX7_COM_DIR", folder, 1);
    TApplication application(argv[0]);
    // A check that fails on a busy machine gets its box dismissed at once
    // instead of waiting for an operator.
    SetMessageBoxPresenter([](const std::string&, const std::string&, UINT) { return IDOK; });
    kx7sim::SimUnit unit(folder, 3);
    unit.SetCalibrationMs(0);
    Application->CreateForm(FormMain);
    Bench bench{folder, &unit, FormMain};

    Heading();
    WaitingCpu(bench);
    Reconnect(bench);
    if (bench.Form->CommPort == nullptr) {
        fprintf(stderr, "kx7_bench: the connection check failed\n");
        return 0;
    }
    ReplyLatency(bench);
    TimeLimits(bench);
    {
        CheckPrograms programs(bench);
        LineTime(bench, programs);
        HoldersLook(bench);
        AdapterModel(bench, programs);
    }
    double startOnXMs = StartUp(bench);
    Endurance(bench);
#ifdef KX7_WINE_ROWS
    WineRows(startOnXMs);
#else
    (void)startOnXMs;
#endif
    delete bench.Form;
    std::string remove = std::string("rm -rf ") + folder;
    (void)!system(remove.c_str());
    return 0;
}
