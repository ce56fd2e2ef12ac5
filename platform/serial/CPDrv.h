// The serial-port component: one port, raw 8N1 bytes in both directions
// (nothing translated, stripped or inserted), no flow control, DTR and RTS
// held on, for the component's use alone. Everything runs on the window's
// thread; only a read processes window messages while it waits.
#pragma once

#include <memory>
#include <string>

#include "Forms.h"
#include "System.h"

enum TBaudRate { br9600, br38400, br115200 };

// The open device and the platform's calls on it (CPDrvNative.h).
class TNativeCommPort;

// The device that port number `port` opens on this machine, by the name its
// user knows it by, and on further lines what the operator should know of
// it (UTF-8); empty when the number names none.
std::string PortDeviceName(int port);

// Why the latest Connect of a component failed, in the operator's words:
// Japanese, UTF-8, a few short lines; empty when it succeeded. It outlives
// the component, which is freed at once after a failed Connect.
std::string ConnectFailure();

class TCommPortDriver : public TComponent {
public:
    // Port 2 ("\\.\COM2") at 9600 baud, closed. May raise an exception,
    // such as std::bad_alloc.
    explicit TCommPortDriver(TComponent* AOwner);
    // Closes the port as Disconnect does.
    ~TCommPortDriver() override;

    // Stores the number in Port and, when it is not 0, names the device
    // "\\.\COM<port>" in PortName; numbers above 16 are numbers too. Does
    // nothing while the port is open.
    void SetPort(int port);
    // Stores the speed; an open port takes it at once.
    void SetBaudRate(TBaudRate rate);
    // Clears the disconnected mark, then opens the device that PortName
    // names, for this component alone, and applies the line settings,
    // purges both queues and sets their sizes. True when the port is open
    // with all of that done, also when it was open already; false, with the
    // port closed, when the device does not exist, another program or
    // handle holds it, or it refuses a setting, the purge or the sizes.
    bool Connect();
    bool Connected() const;
    // Ends a transmission or reception in progress and discards the
    // contents of the queues named. True on success (and with neither
    // named); false when the port is not open or the purge fails.
    bool FlushBuffers(bool inBuf, bool outBuf);
    // Sends the text without its terminator, writing what the transmit
    // queue has room for as the room comes. True when every byte was
    // written; false at once when the port is not open, when it took no
    // byte for more than OutputTimeout ms (a port gone away), and when it
    // may have put bytes on the line that it does not report, which are
    // never sent twice. Processes no window messages.
    bool SendZString(const char* text);
    // Stores timeoutMs in InputTimeout, then waits for count bytes and
    // stores them in buffer, processing the window's messages meanwhile.
    // Takes nothing until the whole count is queued, then exactly the
    // count, leaving later bytes queued. Returns the bytes stored: the
    // count; fewer, normally 0, when strictly more than timeoutMs passed
    // without it; the bytes stored so far when Disconnect ran meanwhile; 0
    // at once when the port is not open.
    int ReadData_inTime(char* buffer, int count, int timeoutMs);
    // Marks the component disconnected, which ends a read in progress at
    // its next pass, and closes the port if it is open. Connect would open
    // it again. Reports no failure.
    void Disconnect();

    int Port = 2;
    AnsiString PortName = "\\\\.\\COM2";
    TBaudRate BaudRate = br9600;
    int InBufSize = 2048;
    int OutBufSize = 2048;
    int OutputTimeout = 500;
    int InputTimeout = 0;

private:
    std::unique_ptr<TNativeCommPort> FNative;
    bool FDisconnected = false;
};
