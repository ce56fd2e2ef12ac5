#include "ExclusiveModes.h"

#include <linux/serial.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <mutex>

namespace {

// A fixed table, which a signal handler reads without allocating or
// locking. Far more than a program holds at once.
struct Slot {
    std::atomic<bool> Used{false};
    std::atomic<int> Fd{-1};
    std::atomic<bool> LowLatency{false};  // set by this process; clear before
};
Slot held[64];
std::mutex heldLock;
int heldCount = 0;

constexpr int fatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction earlierActions[std::size(fatalSignals)];
std::terminate_handler earlierTerminate = nullptr;

// Only the flag that was set goes back: root may open the port meanwhile
// and change the others. Async-signal-safe.
void ClearLowLatency(int fd)
{
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
    serial.flags &= ~ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
}

// Async-signal-safe: ioctl on descriptors of a fixed table.
void GiveAllBack()
{
    for (Slot& slot : held) {
        if (!slot.Used) continue;
        if (slot.LowLatency) ClearLowLatency(slot.Fd);
        ioctl(slot.Fd, TIOCNXCL);
    }
}

Slot* SlotOf(int fd)
{
    for (Slot& slot : held) {
        if (slot.Used && slot.Fd == fd) return &slot;
    }
    return nullptr;
}

void OnTerminate()
{
    GiveAllBack();
    if (earlierTerminate) earlierTerminate();
    std::abort();
}

// The earlier action then takes the signal as if this handler had not been
// there, so that a sanitizer still reports it: a fault comes again when its
// instruction runs again, a signal that was sent is sent again.
void OnFatalSignal(int signal, siginfo_t* info, void*)
{
    int saved = errno;
    GiveAllBack();
    for (size_t i = 0; i < std::size(fatalSignals); ++i) {
        if (fatalSignals[i] == signal) sigaction(signal, &earlierActions[i], nullptr);
    }
    if (info->si_code <= 0) raise(signal);
    errno = saved;
}

void InstallHandlers()
{
    static bool givenBackAtExit = false;
    if (!givenBackAtExit) givenBackAtExit = std::atexit(GiveAllBack) == 0;
    earlierTerminate = std::set_terminate(OnTerminate);
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(fatalSignals); ++i) sigaction(fatalSignals[i], &action, &earlierActions[i]);
}

// Only where they are still ours: a handler installed since stays.
void RemoveHandlers()
{
    if (std::get_terminate() == OnTerminate) std::set_terminate(earlierTerminate);
    for (size_t i = 0; i < std::size(fatalSignals); ++i) {
        struct sigaction current {};
        if (sigaction(fatalSignals[i], nullptr, &current) == 0 && current.sa_sigaction == OnFatalSignal) {
            sigaction(fatalSignals[i], &earlierActions[i], nullptr);
        }
    }
}

}  // namespace

// Noted before the mode is set, so that no moment has it set and unnoted.
bool TakeExclusiveMode(int fd)
{
    std::lock_guard<std::mutex> hold(heldLock);
    auto free = std::find_if(std::begin(held), std::end(held), [](const Slot& slot) { return !slot.Used; });
    if (free == std::end(held)) return false;
    if (heldCount == 0) InstallHandlers();
    free->Fd = fd;
    free->LowLatency = false;
    free->Used = true;
    ++heldCount;
    if (ioctl(fd, TIOCEXCL) == 0) return true;
    free->Used = false;
    if (--heldCount == 0) RemoveHandlers();
    return false;
}

void GiveExclusiveModeBack(int fd)
{
    std::lock_guard<std::mutex> hold(heldLock);
    ioctl(fd, TIOCNXCL);
    Slot* slot = SlotOf(fd);
    if (!slot) return;
    slot->Used = false;
    if (--heldCount == 0) RemoveHandlers();
}

// Noted before the flag is set, as the exclusive mode is. A driver may
// answer success and ignore the flag (cdc_acm): only reading it back tells.
bool TakeLowLatency(int fd)
{
    std::lock_guard<std::mutex> hold(heldLock);
    Slot* slot = SlotOf(fd);
    serial_struct serial{};
    if (!slot || ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY)) return false;
    slot->LowLatency = true;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &serial) == 0 && ioctl(fd, TIOCGSERIAL, &serial) == 0 &&
        (serial.flags & ASYNC_LOW_LATENCY)) {
        return true;
    }
    slot->LowLatency = false;
    return false;
}

void GiveLowLatencyBack(int fd)
{
    std::lock_guard<std::mutex> hold(heldLock);
    Slot* slot = SlotOf(fd);
    if (!slot || !slot->LowLatency) return;
    ClearLowLatency(fd);
    slot->LowLatency = false;
}
