/*
 * Simulates a serial unit on a pseudo-terminal or on a given device. A serving thread reads bytes
 * from the master side and splits them into commands at each carriage return. It logs each command
 * and writes back a reply built from a rule for that command or from the built-in default. Replies
 * can be paced at the line's bit rate and delayed by a modeled adapter's buffering. Other threads
 * configure the unit and read its log under FLock, and they hand over writes and a go-away through
 * FUnasked and FGoAway, waking the thread through a pipe. FLogged is notified whenever the log,
 * the counts, the line state or the master change.
 */
#include "SimUnit.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kx7sim {

namespace {

// Seconds on the steady clock, as a double; FStart holds this value from construction, and log
// times are offsets from it.
double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void MakeFolder(const std::string& folder)
{
    // Creates each ancestor in turn: for /a/b/c the loop tries /, /a and /a/b, and the last call
    // makes /a/b/c. Errors are ignored, so levels that already exist pass, and a real failure only
    // shows when the link is made.
    for (size_t slash = 1; slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        mkdir(folder.substr(0, slash).c_str(), 0700);
    }
    mkdir(folder.c_str(), 0700);
}

std::string NameOf(const std::string& command)
{
    // Maps a command to the key of its rule: CL001000 maps to CL and CFG5010000 to CFG, while a
    // bare CL stays CL.
    if (command.compare(0, 3, "CFG") == 0) return "CFG";
    if (command.compare(0, 2, "CL") == 0 && command != "CL") return "CL";
    return command;
}

bool SixDigits(const std::string& text)
{
    return text.size() == 6 && text.find_first_not_of("0123456789") == std::string::npos;
}

// Any speed other than these five gives 0, which the pacing code treats as no pacing.
int BitsPerSecond(speed_t speed)
{
    switch (speed) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}

// A unit answers at once, also on a busy machine: its serving thread runs at
// real-time priority where that is allowed (root, or a real-time limit of
// the user's), else at the normal one. True when it does.
bool RunAtRealTimePriority()
{
    sched_param lowest{};
    // The lowest FIFO priority is enough to run ahead of every normal thread.
    lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest) == 0;
}

}  // namespace

SimUnit::SimUnit(const std::string& folder, int port) : FStart(Now())
{
    // The master is opened without becoming a controlling terminal; grantpt and unlockpt must
    // succeed before any program can open the slave.
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0) {
        throw std::runtime_error("no pseudo-terminal for the simulated unit");
    }
    FSlavePath = ptsname(FMaster);
    // The unit holds only its own side: a program that holds the slave open
    // holds the port, and the tool refuses it. The master's settings are
    // the slave's, which it describes and changes on Linux.
    termios raw{};
    if (tcgetattr(FMaster, &raw) != 0) throw std::runtime_error("cannot set up " + FSlavePath);
    cfmakeraw(&raw);
    tcsetattr(FMaster, TCSANOW, &raw);
    // An IN_OPEN watch on the slave lets WaitForOpening learn when a program opens the port again
    // after a hang-up.
    FOpenings = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FOpenings < 0 || inotify_add_watch(FOpenings, FSlavePath.c_str(), IN_OPEN) < 0) {
        throw std::runtime_error("cannot watch " + FSlavePath);
    }
    // The nonblocking wake pipe lets other threads break into the serving thread's polls.
    if (pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe for the simulated unit");
    MakeFolder(folder);
    FLinkPath = folder + "/com" + std::to_string(port);
    // A stale link left on the same port is removed first, since symlink fails on a name that
    // already exists.
    unlink(FLinkPath.c_str());
    if (symlink(FSlavePath.c_str(), FLinkPath.c_str()) != 0) {
        throw std::runtime_error("cannot publish " + FLinkPath + ": " + strerror(errno));
    }
    // The thread starts last, once every descriptor it polls exists.
    FThread = std::thread([this] { Serve(); });
}

// Serves an existing device directly; no pseudo-terminal, inotify watch or link is set up.
SimUnit::SimUnit(const std::string& device) : FSlavePath(device), FStart(Now())
{
    FMaster = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (FMaster < 0 || tcgetattr(FMaster, &raw) != 0) throw std::runtime_error("cannot serve " + device);
    // Its own line discipline would echo the commands and turn their
    // carriage returns into line feeds.
    cfmakeraw(&raw);
    tcsetattr(FMaster, TCSANOW, &raw);
    if (pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe for the simulated unit");
    FThread = std::thread([this] { Serve(); });
}

// FStopping is set under the lock before the wake, so the serving thread sees it; joining before
// closing keeps the thread off descriptors that are already closed.
SimUnit::~SimUnit()
{
    {
        std::lock_guard<std::mutex> hold(FLock);
        FStopping = true;
    }
    Wake();
    FThread.join();
    CloseMaster();
    close(FOpenings);
    close(FWake[0]);
    close(FWake[1]);
}

void SimUnit::SetFrequencyCode(char code)
{
    std::lock_guard<std::mutex> hold(FLock);
    FCode = code;
}

void SimUnit::SetFullScale(int value)
{
    std::lock_guard<std::mutex> hold(FLock);
    FFullScale = value;
}

char SimUnit::FrequencyCode() const
{
    std::lock_guard<std::mutex> hold(FLock);
    return FCode;
}

int SimUnit::FullScale() const
{
    std::lock_guard<std::mutex> hold(FLock);
    return FFullScale;
}

void SimUnit::SetIdentification(const std::string& text)
{
    std::lock_guard<std::mutex> hold(FLock);
    FIdentification = text;
}

void SimUnit::SetCalibrationMs(int ms)
{
    std::lock_guard<std::mutex> hold(FLock);
    FCalibrationMs = ms;
}

void SimUnit::SetPaced(bool paced)
{
    std::lock_guard<std::mutex> hold(FLock);
    FPaced = paced;
}

void SimUnit::SetAdapterLatency(int latencyMs)
{
    std::lock_guard<std::mutex> hold(FLock);
    FAdapterLatencyMs = latencyMs;
}

// Rules are keyed by NameOf's result, so a CL rule covers every CL command with digits. A later
// rule for the same key replaces the earlier one.
void SimUnit::Answer(const std::string& name, std::vector<Piece> pieces)
{
    std::lock_guard<std::mutex> hold(FLock);
    FRules[name] = Rule{Mode::Custom, std::move(pieces), 0};
}

void SimUnit::Silent(const std::string& name)
{
    std::lock_guard<std::mutex> hold(FLock);
    FRules[name] = Rule{Mode::Silent, {}, 0};
}

void SimUnit::GoAwayOn(const std::string& name, int delayMs)
{
    std::lock_guard<std::mutex> hold(FLock);
    FRules[name] = Rule{Mode::GoAway, {}, delayMs};
}

void SimUnit::Normal(const std::string& name)
{
    std::lock_guard<std::mutex> hold(FLock);
    FRules.erase(name);
}

void SimUnit::AllNormal()
{
    std::lock_guard<std::mutex> hold(FLock);
    FRules.clear();
}

// Only the serving thread touches the master side, so that it never uses
// a descriptor that another thread has closed.
void SimUnit::SendUnasked(const std::string& bytes)
{
    std::unique_lock<std::mutex> hold(FLock);
    FUnasked += bytes;
    Wake();
    // Returns once the serving thread has taken the bytes out of FUnasked, or once the master is
    // closed.
    FLogged.wait(hold, [&] { return FUnasked.empty() || FMaster < 0; });
}

void SimUnit::GoAway()
{
    // Waits until FMaster is -1, which the serving thread sets through CloseMaster after it sees
    // FGoAway.
    std::unique_lock<std::mutex> hold(FLock);
    FGoAway = true;
    Wake();
    FLogged.wait(hold, [&] { return FMaster < 0; });
}

void SimUnit::Wake()
{
    // One byte is enough, since the pipe is only a signal; if the pipe is full, a wake is already
    // pending.
    char wake = 'w';
    (void)!write(FWake[1], &wake, 1);
}

// Runs on the serving thread: what other threads asked for.
bool SimUnit::TakeRequests()
{
    char drain[64];
    // Empties the pipe first, so that every wake so far is covered by this pass and poll stops
    // reporting it.
    while (read(FWake[0], drain, sizeof drain) > 0) {
    }
    std::string unasked;
    bool goAway;
    {
        std::lock_guard<std::mutex> hold(FLock);
        // Stopping returns false without writing anything more.
        if (FStopping) return false;
        unasked.swap(FUnasked);
        goAway = FGoAway;
    }
    // The write runs outside the lock because Write may sleep while pacing; the notification comes
    // after it.
    if (!unasked.empty()) Write(unasked);
    if (goAway) CloseMaster();
    std::lock_guard<std::mutex> hold(FLock);
    FLogged.notify_all();
    // False tells the caller to stop serving.
    return FMaster >= 0;
}

bool SimUnit::Gone() const
{
    std::lock_guard<std::mutex> hold(FLock);
    return FMaster < 0;
}

std::vector<Received> SimUnit::Log() const
{
    std::lock_guard<std::mutex> hold(FLock);
    return FLog;
}

std::vector<std::string> SimUnit::Commands() const
{
    std::lock_guard<std::mutex> hold(FLock);
    std::vector<std::string> commands;
    for (const Received& entry : FLog) commands.push_back(entry.Command);
    return commands;
}

std::string SimUnit::Bytes() const
{
    std::lock_guard<std::mutex> hold(FLock);
    return FBytes;
}

void SimUnit::ClearLog()
{
    TakeLog();
}

// Returns the entries and empties both the log and the raw byte record in one locked step, so no
// command slips in between.
std::vector<Received> SimUnit::TakeLog()
{
    std::lock_guard<std::mutex> hold(FLock);
    FBytes.clear();
    return std::exchange(FLog, {});
}

bool SimUnit::WaitUntilAnswered(int timeoutMs) const
{
    std::unique_lock<std::mutex> hold(FLock);
    // Compares counts rather than the log, so clearing the log does not upset the wait; returns
    // false on timeout.
    return FLogged.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return FAnswered == FReceived; });
}

bool SimUnit::WaitUntilLineClosed(int timeoutMs) const
{
    std::unique_lock<std::mutex> hold(FLock);
    return FLogged.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return !FLineOpen; });
}

bool SimUnit::WaitForCommands(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> hold(FLock);
    // Counts only entries logged since the last ClearLog or TakeLog.
    return FLogged.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return FLog.size() >= count; });
}

// Reads, through the master, the speed the client set on the slave; returns 0 when the master is
// closed or the rate is unknown.
int SimUnit::LineSpeed() const
{
    std::lock_guard<std::mutex> hold(FLock);
    termios settings{};
    if (FMaster < 0 || tcgetattr(FMaster, &settings) != 0) return 0;
    return BitsPerSecond(cfgetospeed(&settings));
}

// Adds FStart back to the entry's offset, both in seconds since the clock's epoch.
std::chrono::steady_clock::time_point SimUnit::ArrivalOf(const Received& received) const
{
    using namespace std::chrono;
    return steady_clock::time_point(duration_cast<steady_clock::duration>(duration<double>(FStart + received.Seconds)));
}

std::chrono::steady_clock::time_point SimUnit::LastWrite() const
{
    std::lock_guard<std::mutex> hold(FLock);
    return FLastWrite;
}

void SimUnit::Serve()
{
    // Set here because the priority change applies to the calling thread; WaitUntil reads the
    // result.
    FRealTime = RunAtRealTimePriority();
    std::string pending;
    for (;;) {
        int master;
        {
            std::lock_guard<std::mutex> hold(FLock);
            // FMaster is copied under the lock and used outside it; while serving, only this
            // thread closes it.
            if (FStopping) return;
            master = FMaster;
        }
        if (master < 0) return;
        pollfd watch[2] = {{master, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        // There is no timeout: only input or a wake ends this wait.
        if (poll(watch, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Requests are taken before input is read, and a false result ends the thread.
        if (watch[1].revents) {
            if (TakeRequests()) continue;
            return;
        }
        char buffer[256];
        ssize_t got = read(master, buffer, sizeof buffer);
        // End of input or any other error goes to WaitForOpening, and serving carries on if it
        // returns true.
        if (got <= 0) {
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (WaitForOpening(master)) continue;
            return;
        }
        // One arrival time is stamped per read and shared by every command found in that read;
        // Respond's pacing measures from it.
        auto arrived = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> hold(FLock);
            FBytes.append(buffer, static_cast<size_t>(got));
            // Any received byte marks the line open for WaitUntilLineClosed.
            FLineOpen = true;
        }
        pending.append(buffer, static_cast<size_t>(got));
        // Each carriage return ends a command, which is passed on without it: for a read of F?,
        // CR, D, the command F? is handled and D waits in pending.
        for (size_t end; (end = pending.find('\r')) != std::string::npos;) {
            std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            Handle(command, arrived);
        }
    }
}

// While no program has the slave side open, the master side reports a
// hang-up at once on every poll; the unit waits for the next opening, or a
// request, instead. False when the unit is stopping or has gone away.
bool SimUnit::WaitForOpening(int master)
{
    char events[512];
    // Old open events are discarded, so only an opening after this point ends the wait below.
    while (read(FOpenings, events, sizeof events) > 0) {
    }
    for (;;) {
        pollfd line{master, POLLIN, 0};
        // A zero-timeout poll tests the line now; data, no hang-up, or a failed poll all send the
        // caller back to reading.
        if (poll(&line, 1, 0) != 1 || (line.revents & POLLIN) || !(line.revents & POLLHUP)) return true;
        {
            std::lock_guard<std::mutex> hold(FLock);
            // The line is marked closed before blocking, so WaitUntilLineClosed returns while no
            // program holds the port.
            FLineOpen = false;
            FLogged.notify_all();
        }
        pollfd watch[2] = {{FOpenings, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        // An open event returns to reading; a wake runs TakeRequests, and the loop then tests the
        // line again.
        if (poll(watch, 2, -1) < 0 && errno != EINTR) return false;
        if (watch[0].revents) return true;
        if (watch[1].revents && !TakeRequests()) return false;
    }
}

void SimUnit::Handle(const std::string& command, std::chrono::steady_clock::time_point arrived)
{
    Respond(command, arrived);
    std::lock_guard<std::mutex> hold(FLock);
    // FReceived was counted on arrival and FAnswered is counted after the reply, so
    // WaitUntilAnswered waits until the two match.
    ++FAnswered;
    FLogged.notify_all();
}

void SimUnit::Respond(const std::string& command, std::chrono::steady_clock::time_point arrived)
{
    Rule rule;
    bool paced;
    {
        std::lock_guard<std::mutex> hold(FLock);
        // The command is logged before its rule is looked up, and the rule is copied so it can be
        // carried out outside the lock.
        FLog.push_back(Received{Now() - FStart, command});
        ++FReceived;
        FLogged.notify_all();
        auto it = FRules.find(NameOf(command));
        if (it != FRules.end()) rule = it->second;
        paced = FPaced;
    }
    if (paced) {
        // The command's bytes take their wire time to arrive.
        int speed = LineSpeed();
        if (speed > 0) {
            // Waits out the wire time at 10 bits per byte, counting the carriage return: F? plus
            // CR is 3 bytes, 30 bits, 3.125 ms at 9600 baud after the read.
            WaitUntil(arrived + std::chrono::nanoseconds((command.size() + 1) * 10000000000LL / speed));
        }
    }
    switch (rule.How) {
    case Mode::Silent:
        return;
    case Mode::GoAway:
        // The master is closed after the delay unless Pause reports that the unit is stopping or
        // already gone.
        if (Pause(rule.DelayMs)) CloseMaster();
        return;
    case Mode::Custom:
        break;
    case Mode::Normal:
        rule.Pieces = NormalReply(command);
        break;
    }
    for (const Piece& piece : rule.Pieces) {
        // Each piece waits its own delay first; a stop or a go-away during a delay drops the rest
        // of the reply.
        if (!Pause(piece.DelayMs)) return;
        Write(piece.Bytes);
    }
}

std::vector<Piece> SimUnit::NormalReply(const std::string& command)
{
    std::lock_guard<std::mutex> hold(FLock);
    // SON arms settings for the next command only, because the flag is read and cleared on every
    // command.
    bool settingsOn = FSettingsOn;
    FSettingsOn = false;
    if (command == "?") return {{0, "OK\r"}};
    if (command == "U?") return {{0, "KX7\r"}};
    if (command == "V?") return {{0, FIdentification + "\r"}};
    if (command == "F?") return {{0, std::string("F") + FCode + "\r"}};
    if (command == "D?") {
        char digits[16];
        // Pads to six digits, so a full scale of 5000 answers 005000.
        snprintf(digits, sizeof digits, "%06d", FFullScale);
        return {{0, std::string(digits) + "\r"}};
    }
    if (command == "SON") {
        FSettingsOn = true;
        return {{0, "OK\r"}};
    }
    // CFG5010000 gives code 5 and full scale 10000; a non-digit or a value outside 1000 to 500000
    // falls through to NG.
    if (command.size() == 10 && NameOf(command) == "CFG" && settingsOn) {
        char code = command[3];
        std::string digits = command.substr(4);
        int value = SixDigits(digits) ? atoi(digits.c_str()) : 0;
        bool validCode = (code >= '0' && code <= '9') || code == 'A';
        if (validCode && value >= 1000 && value <= 500000) {
            FCode = code;
            FFullScale = value;
            return {{0, "OK\r"}};
        }
    }
    // The OK of a calibration comes FCalibrationMs later, as the delay of its only piece.
    if (command == "CZ" && settingsOn) return {{FCalibrationMs, "OK\r"}};
    if (NameOf(command) == "CL" && settingsOn && SixDigits(command.substr(2))) return {{FCalibrationMs, "OK\r"}};
    // Everything else gets NG, including a settings command that does not follow SON.
    return {{0, "NG\r"}};
}

bool SimUnit::Pause(int ms)
{
    using namespace std::chrono;
    auto end = steady_clock::now() + milliseconds(ms);
    for (;;) {
        // Waits on the wake pipe, so requests are handled during the delay; with ms at zero or
        // below it returns the current state at once.
        int left = static_cast<int>(duration_cast<milliseconds>(end - steady_clock::now()).count());
        pollfd watch{FWake[0], POLLIN, 0};
        if (left <= 0 || poll(&watch, 1, left) <= 0) break;
        if (!TakeRequests()) return false;
    }
    std::lock_guard<std::mutex> hold(FLock);
    return !FStopping && FMaster >= 0;
}

void SimUnit::Write(const std::string& bytes)
{
    using namespace std::chrono;
    int master;
    int speed = 0;
    int latencyMs;
    {
        std::lock_guard<std::mutex> hold(FLock);
        master = FMaster;
        latencyMs = FAdapterLatencyMs;
        if (FPaced) {
            termios settings{};
            if (master >= 0 && tcgetattr(master, &settings) == 0) speed = BitsPerSecond(cfgetospeed(&settings));
        }
    }
    if (master < 0) return;
    // With neither pacing nor adapter latency, all the bytes go out in one write.
    if (speed == 0 && latencyMs == 0) {
        Put(master, bytes);
        return;
    }
    constexpr size_t AdapterBuffer = 62;
    auto arrival = steady_clock::now();  // of each byte at the far end of the line
    std::string held;
    steady_clock::time_point heldUntil;
    for (char byte : bytes) {
        // Each byte's far-end arrival moves on by its 10-bit time, about 86.8 µs at 115200 baud.
        if (speed > 0) arrival += nanoseconds(10000000000LL / speed);
        // Without latency, each byte is written on its own at its arrival time.
        if (latencyMs == 0) {
            WaitUntil(arrival);
            Put(master, std::string(1, byte));
            continue;
        }
        // Bytes held past their tick are released at that tick before this byte starts a new
        // batch, which is due at the next tick after it arrives.
        if (!held.empty() && heldUntil <= arrival) {
            WaitUntil(heldUntil);
            Put(master, held);
            held.clear();
        }
        if (held.empty()) heldUntil = NextAdapterTick(arrival, latencyMs);
        held += byte;
        // A full buffer goes out at once at the last byte's arrival, and the adapter's timer
        // restarts from there.
        if (held.size() == AdapterBuffer) {
            WaitUntil(arrival);
            Put(master, held);
            held.clear();
            FAdapterTimerStart = arrival;
        }
    }
    // Leftover bytes go out at their tick.
    if (!held.empty()) {
        WaitUntil(heldUntil);
        Put(master, held);
    }
}

void SimUnit::Put(int master, const std::string& bytes)
{
    (void)!write(master, bytes.data(), bytes.size());
    std::lock_guard<std::mutex> hold(FLock);
    // Stamped after every write; LastWrite reports it.
    FLastWrite = std::chrono::steady_clock::now();
}

// The adapter's timer runs from its last full-buffer transfer (or the
// unit's start) in steps of its latency, with or without data to pass on.
std::chrono::steady_clock::time_point SimUnit::NextAdapterTick(std::chrono::steady_clock::time_point after,
                                                               int latencyMs) const
{
    std::chrono::nanoseconds step = std::chrono::milliseconds(latencyMs);
    // With latency 16 ms and the timer started at 0, a byte arriving at 20 ms gets 20/16 = 1, plus
    // 1, times 16, which is the tick at 32 ms.
    return FAdapterTimerStart + ((after - FAdapterTimerStart) / step + 1) * step;
}

// At normal priority a sleep overshoots by tens of microseconds or more,
// which is about a byte's time at 115200 baud, so the last stretch is waited
// out busily. At real-time priority the sleep ends on time (no timer slack,
// and the woken thread takes the processor at once), and a busy wait would
// keep every normal thread off the processor, the kernel's worker that
// carries the bytes across the pseudo-terminal among them, until the kernel
// throttles real-time threads.
void SimUnit::WaitUntil(std::chrono::steady_clock::time_point when)
{
    using namespace std::chrono;
    if (FRealTime) {
        std::this_thread::sleep_until(when);
        return;
    }
    // Sleeps until 200 µs before the target, then spins on the clock.
    std::this_thread::sleep_until(when - microseconds(200));
    while (steady_clock::now() < when) {
    }
}

void SimUnit::CloseMaster()
{
    std::lock_guard<std::mutex> hold(FLock);
    // A second call finds -1 and does nothing.
    if (FMaster < 0) return;
    close(FMaster);
    FMaster = -1;
    // The link may name a newer unit's terminal by now.
    char target[256] = {};
    // Only a link that points at this unit's slave is removed; a unit serving a device has an
    // empty FLinkPath, so readlink fails.
    if (readlink(FLinkPath.c_str(), target, sizeof target - 1) > 0 && FSlavePath == target) unlink(FLinkPath.c_str());
    FLogged.notify_all();
}

}  // namespace kx7sim
