// The serial-port component: one port, raw 8N1 bytes, no flow control,
// DTR and RTS held on, exclusive use.
#pragma once

#include <memory>
#include <string>

#include "Forms.h"
#include "System.h"

enum TBaudRate { br9600, br38400, br115200 };

// The open device, as each platform's backend holds it.
struct TNativeCommPort;

// The device that port number `port` opens on this machine, by the name its
// user knows it by, and on further lines what the operator should know of
// it (UTF-8); empty when the number names none.
std::string PortDeviceName(int port);

class TCommPortDriver : public TComponent {
public:
    explicit TCommPortDriver(TComponent* AOwner);
    ~TCommPortDriver() override;

    // Ignored while the port is open.
    void SetPort(int port);
    void SetBaudRate(TBaudRate rate);
    bool Connect();
    bool Connected() const;
    bool FlushBuffers(bool inBuf, bool outBuf);
    bool SendZString(const char* text);
    // Returns the number of bytes stored: the whole count, or fewer when it
    // did not arrive within timeoutMs or the port was disconnected meanwhile.
    int ReadData_inTime(char* buffer, int count, int timeoutMs);
    void Disconnect();

    int Port = 2;
    AnsiString PortName = "\\\\.\\COM2";
    TBaudRate BaudRate = br9600;
    int InBufSize = 2048;
    int OutBufSize = 2048;
    int OutputTimeout = 500;
    int InputTimeout = 0;

private:
    // The platform's part of the send and read loops, on the open port.
    // The bytes not yet sent; OutBufSize when the device cannot tell.
    int WaitingToSend() const;
    // The bytes the port took at once, at most count.
    int WriteSome(const char* bytes, int count);
    void WaitForRoom(int room, int timeoutMs);
    int QueuedBytes() const;
    // Queued bytes handed out, at most count.
    int TakeQueued(char* buffer, int count);
    void WaitForBytes(int remaining, int timeoutMs);
    // Called when a read gives up.
    void EndRead();

    std::unique_ptr<TNativeCommPort> FNative;
    bool FDisconnected = false;
};
