#include "CPDrv.h"

#include <cstring>

#include "CPDrvNative.h"
#include "Clock.h"
#include "Refusals.h"

namespace {

// The first moment of the clock at which strictly more than limitMs have
// passed since `since`.
int64_t PastTheLimit(int64_t since, int limitMs)
{
    return since + static_cast<int64_t>(limitMs) * 1000 + 1;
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

// The port name is the component's own on every platform; each backend
// tells what device it opens.
void TCommPortDriver::SetPort(int port)
{
    if (Connected()) return;
    Port = port;
    if (port != 0) PortName = AnsiString("\\\\.\\COM") + IntToStr(port);
}

void TCommPortDriver::SetBaudRate(TBaudRate rate)
{
    BaudRate = rate;
    if (Connected()) FNative->ApplyLineSettings(BaudRate, InBufSize);
}

namespace {

std::string connectFailure;

}  // namespace

std::string ConnectFailure()
{
    return connectFailure;
}

// Every step that fails closes the port again; the time limits are the
// port's own and nothing depends on them.
bool TCommPortDriver::Connect()
{
    FDisconnected = false;
    if (Connected()) return true;
    connectFailure.clear();
    if (!FNative->Open(PortName)) {
        connectFailure = FNative->Refusal;
        return false;
    }
    if (!FNative->ApplyLineSettings(BaudRate, InBufSize) || !FNative->Purge(true, true) ||
        !FNative->SetQueueSizes(InBufSize, OutBufSize)) {
        FNative->Close();
        connectFailure = SettingsRefusedText("COM" + std::to_string(Port));
        return false;
    }
    FNative->SetTimeLimits();
    return true;
}

bool TCommPortDriver::Connected() const
{
    return FNative->IsOpen();
}

bool TCommPortDriver::FlushBuffers(bool inBuf, bool outBuf)
{
    if (!Connected()) return false;
    if (!inBuf && !outBuf) return true;
    return FNative->Purge(inBuf, outBuf);
}

// A send gives up when the port has taken nothing for OutputTimeout ms, and
// at once when the port may have sent bytes that it does not report: they
// are never sent twice.
bool TCommPortDriver::SendZString(const char* text)
{
    if (!Connected()) return false;
    const char* next = text;
    int remaining = static_cast<int>(strlen(text));
    int64_t progress = ClockMicroseconds();
    while (remaining > 0) {
        int64_t giveUp = PastTheLimit(progress, OutputTimeout);
        int room = OutBufSize - FNative->WaitingToSend(OutBufSize);
        if (room > 0) {
            int written = FNative->Write(next, remaining < room ? remaining : room, giveUp);
            if (written < 0) break;
            if (written > 0) {
                next += written;
                remaining -= written;
                progress = ClockMicroseconds();
                continue;
            }
        }
        if (ClockMicroseconds() >= giveUp) break;
        FNative->WaitForRoom(room, giveUp);
    }
    return remaining == 0;
}

// The whole remaining count is taken at once or not at all, and the read
// gives up only when strictly more than its limit has passed since the
// last bytes came. Window messages are processed on every pass.
int TCommPortDriver::ReadData_inTime(char* buffer, int count, int timeoutMs)
{
    InputTimeout = timeoutMs;
    if (!Connected()) return 0;
    int stored = 0;
    int64_t start = ClockMicroseconds();
    while (stored < count) {
        Application->ProcessMessages();
        if (FDisconnected || !Connected()) return stored;
        int remaining = count - stored;
        if (FNative->QueuedBytes() >= remaining) {
            int got = FNative->Take(buffer + stored, remaining);
            if (got > 0) {
                stored += got;
                start = ClockMicroseconds();
                continue;
            }
        }
        int64_t giveUp = PastTheLimit(start, InputTimeout);
        if (ClockMicroseconds() >= giveUp) break;
        FNative->WaitForBytes(remaining, giveUp);
    }
    FNative->EndRead();
    return stored;
}

void TCommPortDriver::Disconnect()
{
    FDisconnected = true;
    FNative->Close();
}
