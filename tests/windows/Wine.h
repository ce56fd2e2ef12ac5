// The Windows build's programs under Wine, from tests on Linux: one private
// prefix for the test program, its COM ports published by simulated units
// as the prefix's dosdevices, and the Japanese fonts the window asks for.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "Processes.h"
#include "SimUnit.h"

class WinePrefix {
public:
    // Made on first use and removed when the test program ends; a prefix
    // named by KX7_WINEPREFIX (made once by the test command) is used as
    // it is and kept.
    static WinePrefix& Shared();
    ~WinePrefix();

    const std::string& Path() const { return FPath; }
    // Where a simulated unit publishes "comN" so that Windows programs
    // open it as COMn.
    std::string PortFolder() const { return FPath + "/dosdevices"; }
    // The environment of a Windows program on the display ("" for none).
    std::vector<std::string> Environment(const std::string& display) const;
    // Runs a program of the Windows build to its end and gives what it
    // wrote to its standard output; its exit code goes to *exitCode.
    std::string Run(const std::vector<std::string>& argv, int* exitCode, const std::string& display = "",
                    const std::vector<std::string>& settings = {}) const;
    // Starts a program of the Windows build, with further settings of its
    // environment.
    std::unique_ptr<Child> Start(const std::vector<std::string>& argv, const std::string& display,
                                 const std::vector<std::string>& settings = {}) const;

private:
    WinePrefix();
    void Create();

    std::string FPath;
    bool FOwned = false;
};

// The settings under which Wine gives a program the ANSI code page 932
// (Japanese), from a locale made once in the prefix's folder, or 1252.
std::vector<std::string> CodePage932();
std::vector<std::string> CodePage1252();

// A program of the Windows build, by its file name.
std::string WindowsProgram(const std::string& name);

// A control of the tool's window as the probe names it: its ID, after its
// panel's when it lies on one.
std::string ProbeName(const std::string& control);

// A probe of the Windows build kept running under Wine: one command a line
// in, one answer a line out.
class Probe {
public:
    Probe(const WinePrefix& prefix, const std::string& program, const std::string& display,
          const std::vector<std::string>& settings = {});
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // The answer, or "" when the probe gave none within timeoutMs.
    std::string Ask(const std::string& command, int timeoutMs = 20000);

private:
    pid_t FPid = -1;
    int FIn = -1;
    int FOut = -1;
    std::string FPending;
};

// Runs the connection check by the window's button, as set-up, and gives
// the status line's text at its end. The unit answers normally, so only a
// reply that a busy machine delivered after its 50 ms limit fails the
// check; its box is then answered and the check run again.
std::string RunConnectionCheck(Probe& window, const kx7sim::SimUnit& unit);
