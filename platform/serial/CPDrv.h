// The serial-port component: one port, raw 8N1 bytes, no flow control,
// DTR and RTS held on, exclusive use.
#pragma once

#include <string>

#include "Forms.h"
#include "System.h"

enum TBaudRate { br9600, br38400, br115200 };

class TCommPortDriver : public TComponent {
public:
    explicit TCommPortDriver(TComponent* AOwner);
    ~TCommPortDriver() override;

    // Ignored while the port is open.
    void SetPort(int port);
    void SetBaudRate(TBaudRate rate);
    bool Connect();
    bool Connected() const { return FHandle >= 0; }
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
    bool OpenDevice(const std::string& path, const std::string& node);
    bool LockNode(const std::string& node);
    bool InExclusiveMode() const;
    bool ApplyLineSettings();
    void CloseDevice();
    int QueuedBytes() const;
    int WaitingToSend() const;
    bool Gone() const;
    void WaitForRoom(int room, int timeoutMs);
    void WaitForBytes(int remaining, int timeoutMs);

    int FHandle = -1;
    int FNodeHandle = -1;  // the /dev node, when opened by another name
    bool FExclusive = false;
    bool FDisconnected = false;
    int FWakeCount = -1;
};
