/*
 * Simulates a PC's clock, timers and serial driver in virtual time, all in one global Pc that
 * Start resets. Each Driver call and each WaitUntil pass first runs Settle, which applies
 * arrivals, removal, replugging and completions due by Now. Only WaitUntil moves Now, jumping to
 * the nearest of the next happening, the timer's wake and the next message. Completed calls write
 * their result into the caller's OVERLAPPED and signal its event, which WaitUntil then sees. Calls
 * a real driver would not survive are collected as Violations.
 */
#include "PcModel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "Clock.h"
#include "CommDriver.h"

namespace PcModel {
namespace {

constexpr int64_t Never = INT64_MAX;
// The only handle CreateFileA gives out and the only one CloseHandle accepts.
HANDLE const DeviceHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x7e57));

// A call of the driver's on an OVERLAPPED.
struct Call {
    OVERLAPPED* Overlapped = nullptr;
    char* Buffer = nullptr;
    DWORD Count = 0;
    bool Pending = false;
    // Stays Never for reads, whose end ReadDoneAt works out from the arrivals instead.
    int64_t DoneAtUs = Never;  // a write's, fixed when it starts
    DWORD Error = ERROR_SUCCESS;
    DWORD Transferred = 0;
};

struct Pc {
    TOptions Options;
    int64_t Now = 0;
    int64_t NextMessage = Never;
    // Keyed by moment, so Settle always takes the earliest from begin().
    std::multimap<int64_t, std::string> Arrivals;
    std::string Received;  // arrived so far
    // When the received bytes came: the moment, and the count up to then.
    std::vector<std::pair<int64_t, size_t>> ReceivedUpTo;
    // Received only grows until a reopen after replugging; Consumed is how much of it reads and
    // purges have taken.
    size_t Consumed = 0;
    std::string Line;
    bool Open = false;
    bool Gone = false;
    bool Back = false;
    // The adapter plugged in again got COM3: the removed device's handle
    // was closed by then, so that Windows could finish its removal.
    bool Renamed = false;
    int64_t ClosedAt = -1;
    Call Read;
    Call Write;
    std::vector<std::string> Violations;
};

Pc pc;

// Besides the Call, fills the OVERLAPPED's Internal and InternalHigh and sets its event, so a wait
// on that event returns.
void End(Call& call, DWORD error, DWORD transferred)
{
    call.Pending = false;
    call.Error = error;
    call.Transferred = transferred;
    call.Overlapped->Internal = error;
    call.Overlapped->InternalHigh = transferred;
    SetEvent(call.Overlapped->hEvent);
}

size_t Available()
{
    return pc.Received.size() - pc.Consumed;
}

// Moves the read's bytes out of the queue, at most its count.
DWORD Consume(Call& call)
{
    DWORD taken = static_cast<DWORD>(std::min<size_t>(Available(), call.Count));
    memcpy(call.Buffer, pc.Received.data() + pc.Consumed, taken);
    pc.Consumed += taken;
    return taken;
}

// When the pending read has its whole count (Never: not with the bytes
// announced so far).
int64_t ReadDoneAt()
{
    // Example: 2 bytes consumed and a read of 3 need 5 received; with entries (t1, 3) and (t2, 6)
    // the read ends at t2 plus the lateness. Failing that, future arrivals are added in order of
    // time.
    size_t whole = pc.Consumed + pc.Read.Count;
    int64_t late = pc.Options.ReadCompletesLateUs;
    for (const auto& received : pc.ReceivedUpTo) {
        if (received.second >= whole) return received.first + late;
    }
    size_t total = pc.Received.size();
    for (const auto& arrival : pc.Arrivals) {
        total += arrival.second.size();
        if (total >= whole) return arrival.first + late;
    }
    return Never;
}

void Remove()
{
    pc.Gone = true;
    if (pc.Read.Pending) End(pc.Read, pc.Options.GoneError, 0);
    if (pc.Write.Pending) End(pc.Write, pc.Options.GoneError, 0);
}

// What happens up to the present moment, in its order.
void Settle()
{
    // Bytes due after removal are dropped, not kept for later.
    while (!pc.Arrivals.empty() && pc.Arrivals.begin()->first <= pc.Now) {
        if (!pc.Gone) {
            pc.Received += pc.Arrivals.begin()->second;
            pc.ReceivedUpTo.emplace_back(pc.Arrivals.begin()->first, pc.Received.size());
        }
        pc.Arrivals.erase(pc.Arrivals.begin());
    }
    if (!pc.Gone && pc.Options.GoneAtUs >= 0 && pc.Now >= pc.Options.GoneAtUs) Remove();
    if (pc.Gone && !pc.Back && pc.Options.BackAtUs >= 0 && pc.Now >= pc.Options.BackAtUs) {
        pc.Back = true;
        // The new device only counts as there for CreateFileA if the old handle was already closed
        // when it came back.
        pc.Renamed = !pc.Open;
    }
    if (pc.Read.Pending && !pc.Gone && ReadDoneAt() <= pc.Now) End(pc.Read, ERROR_SUCCESS, Consume(pc.Read));
    if (pc.Write.Pending && pc.Write.DoneAtUs <= pc.Now) {
        End(pc.Write, ERROR_SUCCESS, pc.Options.WriteReportsZero ? 0 : pc.Write.Count);
    }
}

// The next moment at which something happens by itself.
int64_t NextHappening()
{
    int64_t next = Never;
    auto consider = [&](int64_t at) {
        // Only strictly future moments count, so an option left at -1 is never chosen while Now is
        // not negative.
        if (at > pc.Now && at < next) next = at;
    };
    if (!pc.Arrivals.empty()) consider(pc.Arrivals.begin()->first);
    if (pc.Read.Pending && !pc.Gone) consider(ReadDoneAt());
    if (pc.Write.Pending) consider(pc.Write.DoneAtUs);
    if (!pc.Gone) consider(pc.Options.GoneAtUs);
    if (!pc.Back) consider(pc.Options.BackAtUs);
    return next;
}

bool Signalled(HANDLE event)
{
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// A plain timer is served by the tick's interrupt.
int64_t TimerWakes(int64_t due)
{
    if (pc.Options.HighResolutionTimer) return due;
    // Rounds up to a tick: a due time of 20000 us wakes at 31250, while 31250 stays 31250.
    return (due + TickUs - 1) / TickUs * TickUs;
}

Call* CallOf(OVERLAPPED* overlapped)
{
    if (overlapped == pc.Read.Overlapped) return &pc.Read;
    if (overlapped == pc.Write.Overlapped) return &pc.Write;
    return nullptr;
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// A call on a device that has gone away.
bool Refused()
{
    // With ERROR_OPERATION_ABORTED as the error, setup calls still succeed; ReadFile and WriteFile
    // then fail by their own check of Gone.
    if (!pc.Gone || pc.Options.GoneError == ERROR_OPERATION_ABORTED) return false;
    SetLastError(pc.Options.GoneError);
    return true;
}

}  // namespace

void Start(const TOptions& options, int64_t nowUs)
{
    pc = Pc{};
    pc.Options = options;
    pc.Now = nowUs;
    if (options.MessageEveryUs > 0) {
        // Example: now 10000, every 7000, phase 3100 gives 10000 - 3000 + 3100 = 10100, already
        // after now, so the loop adds nothing.
        pc.NextMessage = nowUs - nowUs % options.MessageEveryUs + options.MessagePhaseUs;
        while (pc.NextMessage <= nowUs) pc.NextMessage += options.MessageEveryUs;
    }
}

int64_t Now()
{
    return pc.Now;
}

void Arrive(int64_t atUs, const std::string& bytes)
{
    pc.Arrivals.emplace(atUs, bytes);
}

std::string Line()
{
    return pc.Line;
}

int64_t ClosedAtUs()
{
    return pc.ClosedAt;
}

std::vector<std::string> Violations()
{
    return pc.Violations;
}

}  // namespace PcModel

using namespace PcModel;

int64_t ClockMicroseconds()
{
    // A tick clock rounds down: 40000 us reads as 31250.
    return pc.Options.TickClock ? pc.Now / TickUs * TickUs : pc.Now;
}

DWORD WaitUntil(DWORD count, const HANDLE* handles, bool messages, int64_t due)
{
    // Returns the first signalled handle in order, else a due message as WAIT_OBJECT_0 + count,
    // else WAIT_TIMEOUT once the rounded wake time is reached.
    int64_t wake = TimerWakes(due);
    for (;;) {
        Settle();
        for (DWORD i = 0; i < count; ++i) {
            if (Signalled(handles[i])) return WAIT_OBJECT_0 + i;
        }
        if (messages && pc.NextMessage <= pc.Now) {
            while (pc.NextMessage <= pc.Now) pc.NextMessage += pc.Options.MessageEveryUs;
            return WAIT_OBJECT_0 + count;
        }
        if (pc.Now >= wake) return WAIT_TIMEOUT;
        // Wake bounds the jump, so the loop reaches the timeout even when nothing else will
        // happen.
        int64_t next = std::min(NextHappening(), wake);
        if (messages) next = std::min(next, pc.NextMessage);
        pc.Now = next;
    }
}

namespace Driver {

HANDLE CreateFileA(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    bool there = !pc.Gone || pc.Renamed;
    // A second open while one is held fails with access denied; a removed device not yet replugged
    // cleanly is not found.
    if (pc.Open || !there) {
        SetLastError(pc.Open ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Reopening the replugged device starts with an empty queue, and the removal time is cleared
    // so it cannot fire again.
    if (pc.Gone) {
        pc.Gone = false;
        pc.Options.GoneAtUs = -1;
        pc.Received.clear();
        pc.ReceivedUpTo.clear();
        pc.Consumed = 0;
    }
    pc.Open = true;
    return DeviceHandle;
}

BOOL CloseHandle(HANDLE device)
{
    if (device != DeviceHandle || !pc.Open) return Fail(ERROR_INVALID_HANDLE);
    pc.Open = false;
    pc.ClosedAt = pc.Now;
    return TRUE;
}

BOOL GetCommState(HANDLE, LPDCB line)
{
    if (Refused()) return FALSE;
    *line = DCB{};
    line->DCBlength = sizeof *line;
    return TRUE;
}

BOOL SetCommState(HANDLE, LPDCB)
{
    return !Refused();
}

BOOL SetupComm(HANDLE, DWORD, DWORD)
{
    return !Refused();
}

BOOL SetCommTimeouts(HANDLE, LPCOMMTIMEOUTS)
{
    return !Refused();
}

BOOL PurgeComm(HANDLE, DWORD flags)
{
    if (Refused()) return FALSE;
    Settle();
    // An aborted read keeps the bytes already there for it; an aborted write reports none.
    if ((flags & PURGE_RXABORT) && pc.Read.Pending && !pc.Options.IgnoresAbort) {
        End(pc.Read, ERROR_OPERATION_ABORTED, Consume(pc.Read));
    }
    if ((flags & PURGE_TXABORT) && pc.Write.Pending && !pc.Options.IgnoresAbort) {
        End(pc.Write, ERROR_OPERATION_ABORTED, 0);
    }
    // Marks everything received as taken, so Available drops to 0.
    if (flags & PURGE_RXCLEAR) pc.Consumed = pc.Received.size();
    return TRUE;
}

// Bytes that a pending read waits for are its own, not queued, unless the
// driver shows them before it completes the read.
BOOL ClearCommError(HANDLE, LPDWORD errors, LPCOMSTAT status)
{
    if (Refused()) return FALSE;
    Settle();
    *errors = 0;
    *status = COMSTAT{};
    size_t queued = Available();
    // After Settle a read pending with no lateness still lacks bytes, so its count hides them all:
    // 2 bytes in for a waiting read of 3 show as 0.
    if (pc.Read.Pending && pc.Options.ReadCompletesLateUs == 0) queued -= std::min<size_t>(queued, pc.Read.Count);
    status->cbInQue = pc.Options.QueueShowsNothing ? 0 : static_cast<DWORD>(queued);
    status->cbOutQue = pc.Write.Pending ? pc.Write.Count : 0;
    return TRUE;
}

BOOL ReadFile(HANDLE, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED overlapped)
{
    if (Refused()) return FALSE;
    Settle();
    // The new call still replaces the one under way, whose OVERLAPPED is no longer tracked.
    if (pc.Read.Pending) pc.Violations.push_back("read started while one is under way");
    pc.Read = Call{overlapped, static_cast<char*>(buffer), count};
    // Reset before any completion, so a later signal belongs to this call.
    ResetEvent(overlapped->hEvent);
    if (pc.Gone) return Fail(ERROR_OPERATION_ABORTED);
    // Completes at once only when the whole count is already there and the driver shows no
    // lateness.
    if (Available() >= count && pc.Options.ReadCompletesLateUs == 0) {
        End(pc.Read, ERROR_SUCCESS, Consume(pc.Read));
        *got = pc.Read.Transferred;
        return TRUE;
    }
    pc.Read.Pending = true;
    return Fail(ERROR_IO_PENDING);
}

BOOL WriteFile(HANDLE, LPCVOID bytes, DWORD count, LPDWORD, LPOVERLAPPED overlapped)
{
    if (Refused()) return FALSE;
    Settle();
    if (pc.Gone) return Fail(ERROR_OPERATION_ABORTED);
    if (pc.Write.Pending) pc.Violations.push_back("write started while one is under way");
    // The bytes go on the line now; the completion time is fixed here, and the write is always
    // left pending even when it takes no time.
    pc.Write = Call{overlapped, nullptr, count, true, pc.Now + pc.Options.WriteTakesUs};
    ResetEvent(overlapped->hEvent);
    pc.Line.append(static_cast<const char*>(bytes), count);
    return Fail(ERROR_IO_PENDING);
}

// A wait here for a call that the driver never ends would never return.
BOOL GetOverlappedResult(HANDLE, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait)
{
    Settle();
    Call* call = CallOf(overlapped);
    if (!call) return Fail(ERROR_INVALID_PARAMETER);
    if (call->Pending) {
        if (wait) {
            pc.Violations.push_back("waited without limit for a call under way");
            printf("frozen\n");
            fflush(stdout);
            // Prints "frozen" and ends with exit code 3, because the model's time cannot pass
            // inside this call.
            exit(3);
        }
        return Fail(ERROR_IO_INCOMPLETE);
    }
    *transferred = call->Transferred;
    if (call->Error != ERROR_SUCCESS) return Fail(call->Error);
    return TRUE;
}

// A USB adapter's driver reports 0 bytes for a cancelled write whose bytes
// went out.
BOOL CancelIoEx(HANDLE, LPOVERLAPPED overlapped)
{
    Settle();
    Call* call = CallOf(overlapped);
    if (!call || !call->Pending) return Fail(ERROR_NOT_FOUND);
    // Reports success but leaves the call pending.
    if (pc.Options.IgnoresCancel) return TRUE;
    End(*call, ERROR_OPERATION_ABORTED, call == &pc.Read ? Consume(*call) : 0);
    return TRUE;
}

}  // namespace Driver
