#include "CPDrv.h"

#include <cstring>

#include "Windows.h"

namespace {

int TicksSince(DWORD start)
{
    return static_cast<int>(GetTickCount() - start);
}

}  // namespace

// The port name is the component's own on every platform; each backend
// tells what device it opens.
void TCommPortDriver::SetPort(int port)
{
    if (Connected()) return;
    Port = port;
    if (port != 0) PortName = AnsiString("\\\\.\\COM") + IntToStr(port);
}

// A send gives up when the port has taken nothing for OutputTimeout ms.
bool TCommPortDriver::SendZString(const char* text)
{
    if (!Connected()) return false;
    const char* next = text;
    int remaining = static_cast<int>(strlen(text));
    DWORD progress = GetTickCount();
    while (remaining > 0) {
        int room = OutBufSize - WaitingToSend();
        if (room > 0) {
            int written = WriteSome(next, remaining < room ? remaining : room);
            if (written > 0) {
                next += written;
                remaining -= written;
                progress = GetTickCount();
                continue;
            }
        }
        int waited = TicksSince(progress);
        if (waited > OutputTimeout) break;
        WaitForRoom(room, OutputTimeout + 1 - waited);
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
        if (QueuedBytes() >= remaining) {
            int got = TakeQueued(buffer + stored, remaining);
            if (got > 0) {
                stored += got;
                start = GetTickCount();
                continue;
            }
        }
        int waited = TicksSince(start);
        if (waited > InputTimeout) break;
        WaitForBytes(remaining, InputTimeout + 1 - waited);
    }
    EndRead();
    return stored;
}
