#include "CPDrv.h"

#include <cstring>
#include <string>

#include "Windows.h"

// The open device, opened for overlapped use so that a read can wait for
// its bytes while the window's messages are processed. Bytes that a read
// of the component's took from the port but did not hand out yet are kept
// in Taken: they count as queued for the next read, and a purge discards
// them.
struct TNativeCommPort {
    HANDLE Handle = INVALID_HANDLE_VALUE;
    HANDLE Event = nullptr;
    OVERLAPPED Reading{};
    bool ReadPending = false;
    // A read has failed: the device has gone away, and waits only let the
    // time pass.
    bool Broken = false;
    char Incoming[2048];
    std::string Taken;

    bool Open(const char* name);
    bool ApplyLineSettings(TBaudRate rate, int inBufSize);
    void Close();
    bool Purge(DWORD flags);
    int QueuedBytes();
    // The bytes not yet sent; outBufSize when the device cannot tell.
    int WaitingToSend(int outBufSize);
    DWORD Write(const char* bytes, DWORD count);
    int Take(char* buffer, int count);
    void WaitForBytes(int remaining, int timeoutMs);
    void StartRead(int count);
    void FinishRead();
    void CancelRead();
};

namespace {

// A write call takes at most this long; the send loop bounds the whole send.
constexpr DWORD WriteCallMs = 10;
// A read of bytes that are queued already.
constexpr DWORD QueuedReadMs = 10;

DWORD SpeedOf(TBaudRate rate)
{
    switch (rate) {
    case br38400: return CBR_38400;
    case br115200: return CBR_115200;
    case br9600: break;
    }
    return CBR_9600;
}

// Waits for the handle (none when null), for a window message, or until
// the time is up. Messages already seen but not removed count too.
void WaitForEventOrMessage(HANDLE event, int timeoutMs)
{
    MsgWaitForMultipleObjectsEx(event ? 1 : 0, event ? &event : nullptr, static_cast<DWORD>(timeoutMs), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
}

}  // namespace

TCommPortDriver::TCommPortDriver(TComponent* AOwner)
    : TComponent(AOwner), FNative(std::make_unique<TNativeCommPort>())
{
}

TCommPortDriver::~TCommPortDriver()
{
    Disconnect();
}

bool TCommPortDriver::Connected() const
{
    return FNative->Handle != INVALID_HANDLE_VALUE;
}

void TCommPortDriver::SetBaudRate(TBaudRate rate)
{
    BaudRate = rate;
    if (Connected()) FNative->ApplyLineSettings(BaudRate, InBufSize);
}

bool TCommPortDriver::Connect()
{
    FDisconnected = false;
    if (Connected()) return true;
    if (!FNative->Open(PortName.c_str())) return false;
    if (!FNative->ApplyLineSettings(BaudRate, InBufSize) ||
        !FNative->Purge(PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR) ||
        !SetupComm(FNative->Handle, static_cast<DWORD>(InBufSize), static_cast<DWORD>(OutBufSize))) {
        FNative->Close();
        return false;
    }
    // A read call waits for its whole count, with no limit of its own: the
    // component bounds every wait itself and takes back what a read got.
    COMMTIMEOUTS timeouts{};
    timeouts.WriteTotalTimeoutConstant = WriteCallMs;
    SetCommTimeouts(FNative->Handle, &timeouts);
    return true;
}

// No sharing: Windows refuses the port to any other opener meanwhile.
bool TNativeCommPort::Open(const char* name)
{
    Handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) return false;
    Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!Event) {
        Close();
        return false;
    }
    Broken = false;
    return true;
}

// Raw 8N1 bytes, DTR and RTS on, no flow control; the XON/XOFF characters
// and thresholds are set though nothing uses them. A framing or overrun
// error does not stop the port.
bool TNativeCommPort::ApplyLineSettings(TBaudRate rate, int inBufSize)
{
    DCB line{};
    line.DCBlength = sizeof line;
    if (!GetCommState(Handle, &line)) return false;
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
    return SetCommState(Handle, &line);
}

void TNativeCommPort::Close()
{
    if (Handle != INVALID_HANDLE_VALUE) {
        CancelRead();
        CloseHandle(Handle);
        Handle = INVALID_HANDLE_VALUE;
    }
    if (Event) {
        CloseHandle(Event);
        Event = nullptr;
    }
    Taken.clear();
}

// Also ends a read of the component's that is under way and drops what it
// took.
bool TNativeCommPort::Purge(DWORD flags)
{
    bool purged = PurgeComm(Handle, flags);
    if (flags & PURGE_RXCLEAR) {
        CancelRead();
        Taken.clear();
    }
    return purged;
}

bool TCommPortDriver::FlushBuffers(bool inBuf, bool outBuf)
{
    if (!Connected()) return false;
    DWORD flags = (inBuf ? PURGE_RXABORT | PURGE_RXCLEAR : 0) | (outBuf ? PURGE_TXABORT | PURGE_TXCLEAR : 0);
    if (flags == 0) return true;
    return FNative->Purge(flags);
}

// A port that cannot tell holds no bytes but the component's own.
int TNativeCommPort::QueuedBytes()
{
    COMSTAT status{};
    DWORD errors = 0;
    int inPort = ClearCommError(Handle, &errors, &status) ? static_cast<int>(status.cbInQue) : 0;
    return static_cast<int>(Taken.size()) + inPort;
}

int TNativeCommPort::WaitingToSend(int outBufSize)
{
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(Handle, &errors, &status)) return outBufSize;
    return static_cast<int>(status.cbOutQue);
}

// One write call, bounded by WriteCallMs also where the port does not
// keep its write time limit; returns the bytes written.
DWORD TNativeCommPort::Write(const char* bytes, DWORD count)
{
    OVERLAPPED writing{};
    writing.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!writing.hEvent) return 0;
    DWORD written = 0;
    if (!WriteFile(Handle, bytes, count, &written, &writing)) {
        written = 0;
        if (GetLastError() == ERROR_IO_PENDING) {
            if (WaitForSingleObject(writing.hEvent, WriteCallMs) != WAIT_OBJECT_0) CancelIoEx(Handle, &writing);
            GetOverlappedResult(Handle, &writing, &written, TRUE);
        }
    }
    CloseHandle(writing.hEvent);
    return written;
}

// The component's own bytes go first. The rest is queued in the port, so
// the read of it returns at once; it is bounded all the same.
int TNativeCommPort::Take(char* buffer, int count)
{
    if (static_cast<int>(Taken.size()) < count) {
        StartRead(count - static_cast<int>(Taken.size()));
        if (ReadPending && WaitForSingleObject(Event, QueuedReadMs) != WAIT_OBJECT_0) CancelIoEx(Handle, &Reading);
        FinishRead();
    }
    size_t given = Taken.size() < static_cast<size_t>(count) ? Taken.size() : static_cast<size_t>(count);
    memcpy(buffer, Taken.data(), given);
    Taken.erase(0, given);
    return static_cast<int>(given);
}

// Sleeps until the remaining count has arrived, a window message comes or
// the time is up. The read under way asks for exactly what is missing, so
// a reply that is partly there does not wake the wait early.
void TNativeCommPort::WaitForBytes(int remaining, int timeoutMs)
{
    if (!ReadPending && !Broken) StartRead(remaining - static_cast<int>(Taken.size()));
    WaitForEventOrMessage(ReadPending ? Event : nullptr, timeoutMs);
    if (ReadPending && WaitForSingleObject(Event, 0) == WAIT_OBJECT_0) FinishRead();
}

void TNativeCommPort::StartRead(int count)
{
    if (count > static_cast<int>(sizeof Incoming)) count = sizeof Incoming;
    Reading = OVERLAPPED{};
    Reading.hEvent = Event;
    ResetEvent(Event);
    DWORD got = 0;
    if (ReadFile(Handle, Incoming, static_cast<DWORD>(count), &got, &Reading)) {
        Taken.append(Incoming, got);
        Broken = got == 0;
    } else if (GetLastError() == ERROR_IO_PENDING) {
        ReadPending = true;
    } else {
        Broken = true;
    }
}

// Keeps what the read got, also when it was cancelled part-way.
void TNativeCommPort::FinishRead()
{
    if (!ReadPending) return;
    DWORD got = 0;
    bool done = GetOverlappedResult(Handle, &Reading, &got, TRUE);
    ReadPending = false;
    Taken.append(Incoming, got);
    if (!done && GetLastError() != ERROR_OPERATION_ABORTED) Broken = true;
    if (done && got == 0) Broken = true;
}

void TNativeCommPort::CancelRead()
{
    if (!ReadPending) return;
    CancelIoEx(Handle, &Reading);
    FinishRead();
}

int TCommPortDriver::WaitingToSend() const
{
    return FNative->WaitingToSend(OutBufSize);
}

int TCommPortDriver::WriteSome(const char* bytes, int count)
{
    return static_cast<int>(FNative->Write(bytes, static_cast<DWORD>(count)));
}

// The port does not signal room in its queue: the wait is short and blind.
void TCommPortDriver::WaitForRoom(int, int)
{
    Sleep(1);
}

int TCommPortDriver::QueuedBytes() const
{
    return FNative->QueuedBytes();
}

int TCommPortDriver::TakeQueued(char* buffer, int count)
{
    return FNative->Take(buffer, count);
}

void TCommPortDriver::WaitForBytes(int remaining, int timeoutMs)
{
    FNative->WaitForBytes(remaining, timeoutMs);
}

// A read that gave up leaves none of the port's reads under way.
void TCommPortDriver::EndRead()
{
    FNative->CancelRead();
}

void TCommPortDriver::Disconnect()
{
    FDisconnected = true;
    FNative->Close();
}
