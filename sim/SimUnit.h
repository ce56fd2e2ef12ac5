// A simulated KX7 unit on the master side of a pseudo-terminal. Its slave
// side is published as "com<n>" in a port folder, so the tool opens it like
// any port. It keeps its settings, answers the command set, takes its time
// for calibrations, and can be told to answer otherwise, for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kx7sim {

// Bytes written after a pause.
struct Piece {
    int DelayMs;
    std::string Bytes;
};

struct Received {
    double Seconds;  // since the unit started
    std::string Command;  // without its carriage return
};

class SimUnit {
public:
    // Publishes "<folder>/com<port>"; the folder is created if missing.
    SimUnit(const std::string& folder, int port);
    // Serves a terminal device that is no pseudo-terminal master, such as
    // the far end of a USB gadget's serial line, and publishes nothing.
    explicit SimUnit(const std::string& device);
    ~SimUnit();
    SimUnit(const SimUnit&) = delete;
    SimUnit& operator=(const SimUnit&) = delete;

    // Settings the unit keeps; a settings write changes them.
    void SetFrequencyCode(char code);
    void SetFullScale(int value);
    char FrequencyCode() const;
    int FullScale() const;
    void SetIdentification(const std::string& text);
    void SetCalibrationMs(int ms);
    // Pace every byte written at 10 bit times of the line speed that the
    // port is set to.
    void SetPaced(bool paced);
    // Hold what the unit writes as a USB adapter of FTDI's make holds what
    // it receives: the chip passes its bytes on when its latency timer runs
    // out (it restarts with every transfer, idle ones included, so it ticks
    // every latencyMs) or at once when its 62-byte buffer is full. 0: no
    // adapter, the bytes pass as written.
    void SetAdapterLatency(int latencyMs);

    // How the unit answers a command, by its name: "CFG" for every settings
    // frame, "CL" for every load frame, else the command text.
    void Answer(const std::string& name, std::vector<Piece> pieces);
    void Silent(const std::string& name);
    // Closes the master side, as when an adapter is pulled, delayMs after
    // the command arrived.
    void GoAwayOn(const std::string& name, int delayMs);
    void Normal(const std::string& name);
    void AllNormal();

    void SendUnasked(const std::string& bytes);
    void GoAway();
    bool Gone() const;

    std::vector<Received> Log() const;
    // When a command of the log arrived, on the steady clock.
    std::chrono::steady_clock::time_point ArrivalOf(const Received& received) const;
    std::vector<std::string> Commands() const;
    std::string Bytes() const;  // everything received, raw
    void ClearLog();
    // The log so far, which the unit then forgets with what it received:
    // a unit that runs for hours keeps no history.
    std::vector<Received> TakeLog();
    // Waits until the log holds count commands; false after timeoutMs.
    bool WaitForCommands(size_t count, int timeoutMs) const;
    // Waits until the unit has answered (or refused to answer) every
    // command it received; false after timeoutMs.
    bool WaitUntilAnswered(int timeoutMs) const;
    // Waits until the program that last wrote to the line has closed it, as
    // the tool does when it gives the port back; false after timeoutMs.
    bool WaitUntilLineClosed(int timeoutMs) const;

    std::string SlavePath() const { return FSlavePath; }
    std::string LinkPath() const { return FLinkPath; }
    // Line speed of the port in bit/s as the tool set it.
    int LineSpeed() const;
    // When the unit last wrote a byte to the line.
    std::chrono::steady_clock::time_point LastWrite() const;

private:
    enum class Mode { Normal, Custom, Silent, GoAway };
    struct Rule {
        Mode How = Mode::Normal;
        std::vector<Piece> Pieces;
        int DelayMs = 0;
    };

    void Serve();
    void Handle(const std::string& command, std::chrono::steady_clock::time_point arrived);
    void Respond(const std::string& command, std::chrono::steady_clock::time_point arrived);
    void WaitUntil(std::chrono::steady_clock::time_point when);
    bool WaitForOpening(int master);
    std::vector<Piece> NormalReply(const std::string& command);
    bool Pause(int ms);  // false when the unit is stopping
    void Write(const std::string& bytes);
    void Put(int master, const std::string& bytes);
    std::chrono::steady_clock::time_point NextAdapterTick(std::chrono::steady_clock::time_point after,
                                                          int latencyMs) const;
    void CloseMaster();
    void Wake();
    bool TakeRequests();

    mutable std::mutex FLock;
    mutable std::condition_variable FLogged;
    int FMaster = -1;
    int FOpenings = -1;  // inotify: openings of the slave side
    int FWake[2] = {-1, -1};
    bool FStopping = false;
    bool FGoAway = false;
    std::string FUnasked;
    std::string FSlavePath;
    std::string FLinkPath;
    std::map<std::string, Rule> FRules;
    char FCode = '1';
    int FFullScale = 50000;
    std::string FIdentification = "V102";
    int FCalibrationMs = 1500;
    bool FPaced = false;
    bool FRealTime = false;  // the serving thread's own
    int FAdapterLatencyMs = 0;
    std::chrono::steady_clock::time_point FAdapterTimerStart = std::chrono::steady_clock::now();  // the serving thread's
    bool FSettingsOn = false;
    std::vector<Received> FLog;
    size_t FReceived = 0;
    size_t FAnswered = 0;
    bool FLineOpen = false;  // a program holds the line open and has written to it
    std::string FBytes;
    double FStart;
    std::chrono::steady_clock::time_point FLastWrite;
    std::thread FThread;
};

}  // namespace kx7sim
