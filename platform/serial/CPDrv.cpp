#include "CPDrv.h"

#include <cstring>

#include "CPDrvNative.h"
#include "Refusals.h"
#include "Windows.h"

namespace {

int TicksSince(DWORD start)
{
    return static_cast<int>(GetTickCount() - start);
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

// A send gives up when the port has taken nothing for OutputTimeout ms.
bool TCommPortDriver::SendZString(const char* text)
{
    if (!Connected()) return false;
    const char* next = text;
    int remaining = static_cast<int>(strlen(text));
    DWORD progress = GetTickCount();
    while (remaining > 0) {
        int room = OutBufSize - FNative->WaitingToSend(OutBufSize);
        if (room > 0) {
            int written = FNative->Write(next, remaining < room ? remaining : room);
            if (written > 0) {
                next += written;
                remaining -= written;
                progress = GetTickCount();
                continue;
            }
        }
        int waited = TicksSince(progress);
        if (waited > OutputTimeout) break;
        FNative->WaitForRoom(room, OutputTimeout + 1 - waited);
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
    DWORD start = GetTickCount();
    while (stored < count) {
        Application->ProcessMessages();
        if (FDisconnected || !Connected()) return stored;
        int remaining = count - stored;
        if (FNative->QueuedBytes() >= remaining) {
            int got = FNative->Take(buffer + stored, remaining);
            if (got > 0) {
                stored += got;
                start = GetTickCount();
                continue;
            }
        }
        int waited = TicksSince(start);
        if (waited > InputTimeout) break;
        FNative->WaitForBytes(remaining, InputTimeout + 1 - waited);
    }
    FNative->EndRead();
    return stored;
}

void TCommPortDriver::Disconnect()
{
    FDisconnected = true;
    FNative->Close();
}
