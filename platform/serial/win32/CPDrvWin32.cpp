// The serial component on the Windows serial services.
#include <cstring>
#include <string>

#include "CPDrvNative.h"
#include "Clock.h"
#include "CommDriver.h"
#include "Refusals.h"
#include "Windows.h"

namespace {

// A write call takes at most this long; the send loop bounds the whole send.
constexpr DWORD WriteCallMs = 10;
// A read of bytes that are queued already.
constexpr int64_t QueuedReadUs = 10000;
// How long a driver may take to end a call that it was told to cancel,
// and then again after the abort of its queue: a driver that ignores both
// cannot hold the window up for longer.
constexpr int64_t CancelUs = 50000;

DWORD SpeedOf(TBaudRate rate)
{
    switch (rate) {
    case br38400: return CBR_38400;
    case br115200: return CBR_115200;
    case br9600: break;
    }
    return CBR_9600;
}

// The errors with which a USB adapter's driver fails the calls on a device
// that has been pulled out.
bool DeviceGone(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_BAD_COMMAND || error == ERROR_GEN_FAILURE ||
           error == ERROR_DEVICE_REMOVED;
}

// Windows tells an opener this much: a port that another program holds is
// refused as access denied, and a number that names no port is not found.
std::string RefusalOf(DWORD error, const AnsiString& portName)
{
    std::string com = portName.Bytes().substr(sizeof "\\\\.\\" - 1);
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return NoSuchPortText(com);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return InUseText(com, "", "");
    }
    return OpenFailedText(com, "", u8"Windows のエラー " + std::to_string(error));
}

}  // namespace

std::unique_ptr<TNativeCommPort::TDriverCall> TNativeCommPort::NewCall()
{
    auto call = std::make_unique<TDriverCall>();
    call->Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!call->Event) return nullptr;
    return call;
}

// A call that the driver has not ended, even when told to cancel, may
// still write into its bytes: they are left to it.
void TNativeCommPort::Release(std::unique_ptr<TDriverCall>& call)
{
    if (!call) return;
    if (call->Pending && WaitForSingleObject(call->Event, 0) != WAIT_OBJECT_0) {
        call.release();
        return;
    }
    CloseHandle(call->Event);
    call.reset();
}

// No sharing: Windows refuses the port to any other opener meanwhile.
bool TNativeCommPort::Open(const AnsiString& portName)
{
    Handle = Driver::CreateFileA(portName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) {
        Refusal = RefusalOf(GetLastError(), portName);
        return false;
    }
    Reading = NewCall();
    Writing = NewCall();
    if (!Reading || !Writing) {
        Close();
        return false;
    }
    Broken = false;
    return true;
}

bool TNativeCommPort::IsOpen() const
{
    return Handle != INVALID_HANDLE_VALUE || Gone;
}

// Raw 8N1 bytes, DTR and RTS on, no flow control; the XON/XOFF characters
// and thresholds are set though nothing uses them. A framing or overrun
// error does not stop the port.
bool TNativeCommPort::ApplyLineSettings(TBaudRate rate, int inBufSize)
{
    if (Gone) return false;
    DCB line{};
    line.DCBlength = sizeof line;
    if (!Driver::GetCommState(Handle, &line)) return false;
    line.BaudRate = SpeedOf(rate);
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.fBinary = TRUE;
    line.fParity = FALSE;
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fDsrSensitivity = FALSE;
    line.fTXContinueOnXoff = TRUE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    line.fErrorChar = FALSE;
    line.fNull = FALSE;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    line.fAbortOnError = FALSE;
    line.XonChar = 17;
    line.XoffChar = 19;
    line.XonLim = static_cast<WORD>(inBufSize / 4);
    line.XoffLim = static_cast<WORD>(inBufSize / 4);
    return Driver::SetCommState(Handle, &line);
}

void TNativeCommPort::Close()
{
    if (Handle != INVALID_HANDLE_VALUE) {
        CancelRead();
        if (Writing && Writing->Pending) Cancel(*Writing, PURGE_TXABORT);
        Driver::CloseHandle(Handle);
        Handle = INVALID_HANDLE_VALUE;
    }
    Release(Reading);
    Release(Writing);
    Gone = false;
    Taken.clear();
}

// The input's purge also ends a read of the component's that is under way
// and drops what it took.
bool TNativeCommPort::Purge(bool input, bool output)
{
    if (Gone) return false;
    DWORD flags = (input ? PURGE_RXABORT | PURGE_RXCLEAR : 0) | (output ? PURGE_TXABORT | PURGE_TXCLEAR : 0);
    if (input && Reading->Pending) Reading->Cancelled = true;
    bool purged = Driver::PurgeComm(Handle, flags);
    if (input) {
        CancelRead();
        Taken.clear();
    }
    return purged;
}

bool TNativeCommPort::SetQueueSizes(int inBufSize, int outBufSize)
{
    return !Gone && Driver::SetupComm(Handle, static_cast<DWORD>(inBufSize), static_cast<DWORD>(outBufSize));
}

// A read call waits for its whole count, with no limit of its own: the
// component bounds every wait itself and takes back what a read got.
void TNativeCommPort::SetTimeLimits()
{
    COMMTIMEOUTS timeouts{};
    timeouts.WriteTotalTimeoutConstant = WriteCallMs;
    Driver::SetCommTimeouts(Handle, &timeouts);
}

// A port that cannot tell holds no bytes but the component's own.
int TNativeCommPort::QueuedBytes()
{
    int queued = static_cast<int>(Taken.size());
    if (Gone) return queued;
    COMSTAT status{};
    DWORD errors = 0;
    if (Driver::ClearCommError(Handle, &errors, &status)) return queued + static_cast<int>(status.cbInQue);
    Failed(GetLastError(), nullptr);
    return queued;
}

int TNativeCommPort::WaitingToSend(int outBufSize)
{
    COMSTAT status{};
    DWORD errors = 0;
    if (Gone) return outBufSize;
    if (Driver::ClearCommError(Handle, &errors, &status)) return static_cast<int>(status.cbOutQue);
    Failed(GetLastError(), nullptr);
    return outBufSize;
}

// The write is let finish: the driver's own time limit ends it, and only
// the send's limit cancels it. A call that the driver took and ended short
// may have put more on the line than it reports (USB adapters report 0 for
// a cancelled write that went out), so it is not sent again; one that it
// refused at once sent nothing.
int TNativeCommPort::Write(const char* bytes, int count, int64_t due)
{
    if (Gone) return 0;
    if (Writing->Pending) {
        if (WaitForSingleObject(Writing->Event, 0) != WAIT_OBJECT_0) return 0;
        FinishWrite(0);
        if (Gone) return 0;
    }
    if (count > static_cast<int>(sizeof Writing->Bytes)) count = sizeof Writing->Bytes;
    memcpy(Writing->Bytes, bytes, static_cast<size_t>(count));
    Writing->Overlapped = OVERLAPPED{};
    Writing->Overlapped.hEvent = Writing->Event;
    Writing->Cancelled = false;
    DWORD written = 0;
    if (Driver::WriteFile(Handle, Writing->Bytes, static_cast<DWORD>(count), &written, &Writing->Overlapped)) {
        return static_cast<int>(written) == count ? count : -1;
    }
    DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        Failed(error, nullptr);
        return 0;
    }
    Writing->Pending = true;
    if (!WaitFor(*Writing, due) && !Cancel(*Writing, PURGE_TXABORT)) return -1;
    return FinishWrite(count);
}

// A write whose device went away meanwhile counts as one that sent nothing:
// nothing more is sent on that device anyway.
int TNativeCommPort::FinishWrite(int count)
{
    DWORD written = 0;
    bool done = Driver::GetOverlappedResult(Handle, &Writing->Overlapped, &written, FALSE);
    DWORD error = done ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return -1;
    Writing->Pending = false;
    if (!done) Failed(error, Writing.get());
    if (Gone) return 0;
    return done && static_cast<int>(written) == count ? count : -1;
}

// The port does not signal room in its queue: the wait is short and blind.
void TNativeCommPort::WaitForRoom(int, int64_t due)
{
    int64_t soon = ClockMicroseconds() + 1000;
    WaitUntil(0, nullptr, false, Gone || soon > due ? due : soon);
}

// The component's own bytes go first. The rest is queued in the port, so
// the read of it returns at once; it is bounded all the same. A read that
// is still under way is waited for, never started anew.
int TNativeCommPort::Take(char* buffer, int count)
{
    if (static_cast<int>(Taken.size()) < count && !Gone) {
        if (!Reading->Pending) StartRead(count - static_cast<int>(Taken.size()));
        if (Reading->Pending) {
            if (WaitFor(*Reading, ClockMicroseconds() + QueuedReadUs)) {
                FinishRead();
            } else {
                CancelRead();
            }
        }
    }
    size_t given = Taken.size() < static_cast<size_t>(count) ? Taken.size() : static_cast<size_t>(count);
    memcpy(buffer, Taken.data(), given);
    Taken.erase(0, given);
    return static_cast<int>(given);
}

// Sleeps until the remaining count has arrived, a window message comes or
// the time is due. The read under way asks for exactly what is missing, so
// a reply that is partly there does not wake the wait early.
void TNativeCommPort::WaitForBytes(int remaining, int64_t due)
{
    int missing = remaining - static_cast<int>(Taken.size());
    if (!Gone && !Broken && !Reading->Pending && missing > 0) {
        StartRead(missing);
        // A read that ended at once has what was missing.
        if (!Reading->Pending && !Broken && !Gone) return;
    }
    bool pending = !Gone && Reading->Pending;
    HANDLE event = Reading ? Reading->Event : nullptr;
    WaitUntil(pending ? 1 : 0, &event, true, due);
    if (pending && WaitForSingleObject(event, 0) == WAIT_OBJECT_0) FinishRead();
}

bool TNativeCommPort::WaitFor(TDriverCall& call, int64_t due)
{
    return WaitUntil(1, &call.Event, false, due) == WAIT_OBJECT_0;
}

// Bounded: a driver may ignore the cancel, and then the abort of its
// queue; false when it still has not ended the call.
bool TNativeCommPort::Cancel(TDriverCall& call, DWORD abort)
{
    call.Cancelled = true;
    Driver::CancelIoEx(Handle, &call.Overlapped);
    if (WaitFor(call, ClockMicroseconds() + CancelUs)) return true;
    Driver::PurgeComm(Handle, abort);
    return WaitFor(call, ClockMicroseconds() + CancelUs);
}

void TNativeCommPort::StartRead(int count)
{
    if (count > static_cast<int>(sizeof Reading->Bytes)) count = sizeof Reading->Bytes;
    Reading->Overlapped = OVERLAPPED{};
    Reading->Overlapped.hEvent = Reading->Event;
    Reading->Cancelled = false;
    DWORD got = 0;
    if (Driver::ReadFile(Handle, Reading->Bytes, static_cast<DWORD>(count), &got, &Reading->Overlapped)) {
        Taken.append(Reading->Bytes, got);
        Broken = got == 0;
        return;
    }
    DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        Reading->Pending = true;
    } else {
        Failed(error, nullptr);
        Broken = true;
    }
}

// Keeps what the read got, also when it was cancelled part-way.
void TNativeCommPort::FinishRead()
{
    if (!Reading->Pending || Gone) return;
    DWORD got = 0;
    bool done = Driver::GetOverlappedResult(Handle, &Reading->Overlapped, &got, FALSE);
    DWORD error = done ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return;
    Reading->Pending = false;
    Taken.append(Reading->Bytes, got);
    if (!done) Failed(error, Reading.get());
    if (!done && error != ERROR_OPERATION_ABORTED) Broken = true;
    if (done && got == 0) Broken = true;
}

void TNativeCommPort::CancelRead()
{
    if (!Reading || !Reading->Pending || Gone) return;
    if (Cancel(*Reading, PURGE_RXABORT)) FinishRead();
}

// A call that the component did not cancel and that ends aborted was ended
// by the device's removal.
void TNativeCommPort::Failed(DWORD error, const TDriverCall* call)
{
    if (DeviceGone(error) || (error == ERROR_OPERATION_ABORTED && call && !call->Cancelled)) Forget();
}

// The device's handle is closed at once: while it is open, Windows cannot
// finish the removal of an adapter that was pulled out, and the adapter
// plugged in again would not open.
void TNativeCommPort::Forget()
{
    if (Gone) return;
    Driver::CloseHandle(Handle);
    Handle = INVALID_HANDLE_VALUE;
    Gone = true;
}

// A read that gave up leaves none of the port's reads under way.
void TNativeCommPort::EndRead()
{
    CancelRead();
}
