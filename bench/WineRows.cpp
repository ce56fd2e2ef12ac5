// The Windows build's figures, each beside the Linux build's where both can
// be measured alike: the serial component through SerialProbe.exe, the real
// kx7-cal.exe driven by kx7-probe.exe. Processor time counts the program's
// Wine process and the prefix's wineserver, which does part of its work.
#include "WineRows.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "CPDrv.h"
#include "Codec.h"
#include "Environment.h"
#include "KX7_Cal_Main.h"
#include "SimUnit.h"
#include "Table.h"
#include "Wine.h"

namespace {

const int Exchanges = 500;  // as many as fit on a Windows command line

// SerialProbe's milliseconds for each step of the script, in order.
// Every Wine program of the run is given the one display: the first one
// of a prefix brings up the desktop process on its display, which all
// later ones share while the prefix's server runs.
std::vector<double> StepMs(const XServer& server, const std::vector<std::string>& script)
{
    std::vector<std::string> argv{WindowsProgram("SerialProbe.exe")};
    argv.insert(argv.end(), script.begin(), script.end());
    int exitCode = 0;
    std::istringstream lines(WinePrefix::Shared().Run(argv, &exitCode, server.Display()));
    std::vector<double> ms;
    for (std::string name, result; lines >> name >> result;) {
        double step = 0;
        lines >> step;
        ms.push_back(step);
        lines.ignore(1 << 16, '\n');
    }
    return ms;
}

// A "?" exchange's send and 3-byte read, the unit answering at once.
std::vector<double> WindowsRoundTrips(const XServer& server)
{
    std::vector<std::string> script{"connect 3 115200"};
    for (int i = 0; i < Exchanges; ++i) {
        script.push_back("send ?\\r");
        script.push_back("read 3 50");
    }
    std::vector<double> ms = StepMs(server, script);
    std::vector<double> trips;
    for (size_t i = 1; i + 1 < ms.size(); i += 2) trips.push_back(ms[i] + ms[i + 1]);
    return trips;
}

// The same exchanges with the Linux build's component, on the same unit.
std::vector<double> LinuxRoundTrips()
{
    std::string folder = EnvironmentVariable("KX7_COM_DIR");
    setenv("KX7_COM_DIR", WinePrefix::Shared().PortFolder().c_str(), 1);
    TCommPortDriver port(nullptr);
    port.SetPort(3);
    port.SetBaudRate(br115200);
    port.Connect();
    std::vector<double> trips;
    for (int i = 0; i < Exchanges; ++i) {
        char reply[3];
        auto begin = Clock::now();
        port.SendZString("?\r");
        port.ReadData_inTime(reply, 3, 50);
        trips.push_back(Ms(Clock::now() - begin));
    }
    port.Disconnect();
    setenv("KX7_COM_DIR", folder.c_str(), 1);
    return trips;
}

void RoundTrips(const XServer& server)
{
    std::vector<double> windows = WindowsRoundTrips(server);
    if (windows.size() < Exchanges) {
        Row("Wine: \"?\" round trip, median", "no probe run", "-", "-", "-", false);
        return;
    }
    std::vector<double> onLinux = LinuxRoundTrips();
    Row("Wine: \"?\" round trip, median (" + std::to_string(Exchanges) + ")", Fixed(Median(windows), "ms"),
        Fixed(Median(onLinux), "ms") + " Linux", Difference(Median(windows), Median(onLinux)), "-", true);
    double p99 = Percentile(windows, 0.99);
    double linuxP99 = Percentile(onLinux, 0.99);
    Row("Wine: \"?\" round trip, 99th percentile", Fixed(p99, "ms"), Fixed(linuxP99, "ms") + " Linux",
        Difference(p99, linuxP99), "-", true);
}

// Reads on a silent unit, each after a "?" and followed by the next "?":
// how much later than its limit each gave up, as the unit sees it, from
// the arrival of one command to that of the next.
void Limits(const XServer& server, kx7sim::SimUnit& unit)
{
    unit.Silent("?");
    for (int limit : {50, 2000, 6000}) {
        int rounds = limit == 50 ? 20 : 3;
        std::vector<std::string> script{"connect 3 115200"};
        for (int i = 0; i < rounds; ++i) {
            script.push_back("send ?\\r");
            script.push_back("read 3 " + std::to_string(limit));
        }
        script.push_back("send ?\\r");
        unit.ClearLog();
        StepMs(server, script);
        unit.WaitForCommands(static_cast<size_t>(rounds) + 1, 1000);
        std::vector<kx7sim::Received> log = unit.Log();
        std::vector<double> late;
        for (size_t i = 1; i < log.size(); ++i) late.push_back((log[i].Seconds - log[i - 1].Seconds) * 1000 - limit);
        if (late.size() != static_cast<size_t>(rounds)) {
            Row("Wine: limit " + std::to_string(limit) + " ms", "no probe run", "-", "-", "-", false);
            continue;
        }
        double least = *std::min_element(late.begin(), late.end());
        double most = *std::max_element(late.begin(), late.end());
        Row("Wine: limit " + std::to_string(limit) + " ms, at the unit: limit +", Fixed(Median(late), "ms"),
            std::to_string(limit) + " ms", "min +" + Fixed(least, "ms", 2) + ", max +" + Fixed(most, "ms", 2),
            "min > 0, max <= 5 ms", least > 0 && most <= 5.0);
    }
    unit.AllNormal();
}

// The wineserver of the shared prefix, found by the prefix in its environment.
pid_t WineServer()
{
    std::string wanted = "WINEPREFIX=" + WinePrefix::Shared().Path();
    DIR* processes = opendir("/proc");
    pid_t found = -1;
    while (dirent* entry = readdir(processes)) {
        std::string folder = std::string("/proc/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(folder + "/comm"), comm);
        if (comm.rfind("wineserver", 0) != 0) continue;  // wineserver64 on 64-bit Wine
        std::ifstream settings(folder + "/environ");
        for (std::string setting; std::getline(settings, setting, '\0');) {
            if (setting == wanted) found = static_cast<pid_t>(atoi(entry->d_name));
        }
    }
    closedir(processes);
    return found;
}

// kx7-cal.exe under Wine, its window found by kx7-probe.exe.
struct Tool {
    std::unique_ptr<Child> Program;
    double StartMs = 0;
};

Tool StartTool(const XServer& server, Probe& window)
{
    Tool tool;
    auto begin = Clock::now();
    tool.Program = WinePrefix::Shared().Start({WindowsProgram("kx7-cal.exe")}, server.Display());
    if (window.Ask("window 30000 " + Utf8FromCp932(FormMainDescription().Caption.Bytes())) == "ok") {
        tool.StartMs = Ms(Clock::now() - begin);
    }
    return tool;
}

void Quit(Tool& tool, Probe& window)
{
    window.Ask("click " + ProbeName("QuitBtn"));
    if (tool.Program->Wait(10000) < 0) tool.Program->Kill(SIGKILL);
    tool.Program->Wait(5000);
}

// Share of a core that the tool and wineserver take in the zero
// calibration's 6000 ms wait, the unit silent or one byte of its reply sent.
double WaitingShare(kx7sim::SimUnit& unit, Tool& tool, Probe& window, bool partly)
{
    window.Ask("click " + ProbeName("CheckBtn"));
    unit.WaitForCommands(5, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    unit.ClearLog();
    if (partly) {
        unit.Answer("CZ", {{0, "O"}});
    } else {
        unit.Silent("CZ");
    }
    window.Ask("click " + ProbeName("Cal_Zero_Btn"));
    unit.WaitForCommands(2, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pid_t server = WineServer();
    auto cpu = [&] { return ProcessCpuMs(tool.Program->Pid()) + ProcessCpuMs(server); };
    double before = cpu();
    auto begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(5800));
    double share = (cpu() - before) / Ms(Clock::now() - begin) * 100.0;
    unit.AllNormal();
    return share;
}

void WindowedRows(const XServer& server, kx7sim::SimUnit& unit, double linuxStartMs)
{
    Probe window(WinePrefix::Shared(), WindowsProgram("kx7-probe.exe"), server.Display());
    std::vector<double> starts;
    for (int i = 0; i < 5; ++i) {
        Tool tool = StartTool(server, window);
        if (tool.StartMs == 0) {
            Row("Wine: start-up to window shown (Xvfb)", "no window", "-", "-", "-", false);
            Quit(tool, window);
            return;
        }
        starts.push_back(tool.StartMs);
        if (i < 2) {
            bool partly = i == 1;
            double share = WaitingShare(unit, tool, window, partly);
            Row(partly ? "Wine: CPU, 6000 ms wait, 1 of 3 bytes queued" : "Wine: CPU, silent 6000 ms wait",
                Fixed(share, "% core"), "-", "-", "< 1% of a core", share < 1.0);
        }
        Quit(tool, window);
    }
    double start = Median(starts);
    Row("Wine: start-up to window shown (Xvfb)", Fixed(start, "ms", 1), Fixed(linuxStartMs, "ms", 1) + " Linux",
        Ratio(start, linuxStartMs), "-", true);
}

}  // namespace

void WineRows(double linuxStartMs)
{
    kx7sim::SimUnit unit(WinePrefix::Shared().PortFolder(), 3);
    unit.SetCalibrationMs(0);
    XServer server;
    RoundTrips(server);
    Limits(server, unit);
    WindowedRows(server, unit, linuxStartMs);
}
