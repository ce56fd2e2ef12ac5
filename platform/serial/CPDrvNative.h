// The serial component's platform part, private to the component: the open
// device and the calls that the common code (CPDrv.cpp) makes on it. Each
// backend (posix/CPDrvPosix.cpp, win32/CPDrvWin32.cpp) defines every
// member, and PortDeviceName, for its platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CPDrv.h"

#ifdef _WIN32
#include "Windows.h"
#endif

class TNativeCommPort {
public:
    TNativeCommPort() = default;
    ~TNativeCommPort() { Close(); }
    TNativeCommPort(const TNativeCommPort&) = delete;
    TNativeCommPort& operator=(const TNativeCommPort&) = delete;

    // Opens the device that the port name ("\\.\COM<n>") names, for this
    // component's use alone; false, holding nothing, when it does not exist
    // or another program or handle holds it.
    bool Open(const AnsiString& portName);
    // Why the last Open failed, in the operator's words (Refusals.h).
    std::string Refusal;
    bool IsOpen() const;
    // The speed, raw 8N1 bytes, DTR and RTS on, no flow control; false
    // when the port refuses them.
    bool ApplyLineSettings(TBaudRate rate, int inBufSize);
    // Ends a transmission or reception in progress and discards what the
    // queues named hold; false when the port refuses.
    bool Purge(bool input, bool output);
    // Receive and transmit queues of these sizes; false when the port
    // refuses them.
    bool SetQueueSizes(int inBufSize, int outBufSize);
    // The port's own time limits: one read call returns at once with what
    // is queued, one write call takes at most a few milliseconds, a USB
    // adapter passes received bytes on at once where its driver allows.
    // Nothing depends on their being taken.
    void SetTimeLimits();
    // Undoes the opening in reverse order, also one that stopped half-way;
    // nothing when the port is closed.
    void Close();

    // The send and read loops' calls, on the open port. `due` is a moment
    // of the component's clock (Clock.h).
    // The bytes not yet sent; outBufSize when the device cannot tell.
    int WaitingToSend(int outBufSize);
    // One write call, waited for until `due` at the latest: the bytes the
    // port took, at most count; -1 when it may have put bytes on the line
    // that it does not report, which must not be sent again.
    int Write(const char* bytes, int count, int64_t due);
    // Sleeps until the port may take bytes again or the time is due.
    void WaitForRoom(int room, int64_t due);

    // Received bytes queued; 0 when the port cannot tell.
    int QueuedBytes();
    // One read call of queued bytes: those handed out, at most count.
    int Take(char* buffer, int count);
    // Sleeps until the remaining count has arrived, a window message comes
    // or the time is due; the window's messages are processed after it.
    void WaitForBytes(int remaining, int64_t due);
    // A read has given up.
    void EndRead();

private:
#ifdef _WIN32
    // Opened for overlapped use, so that a read can wait for its bytes
    // while the window's messages are processed. Bytes that a read of the
    // component's took from the port but did not hand out yet are kept in
    // Taken: they count as queued for the next read, and a purge discards
    // them.
    //
    // A call of the driver's under way: its OVERLAPPED, its event and its
    // bytes stay where they are until the driver has ended it, and no other
    // call is started on them meanwhile.
    struct TDriverCall {
        OVERLAPPED Overlapped{};
        HANDLE Event = nullptr;
        bool Pending = false;
        // The component ended it: an abort is no sign of a device gone.
        bool Cancelled = false;
        char Bytes[2048];
    };
    static std::unique_ptr<TDriverCall> NewCall();
    static void Release(std::unique_ptr<TDriverCall>& call);
    bool WaitFor(TDriverCall& call, int64_t due);
    bool Cancel(TDriverCall& call, DWORD abort);
    int FinishWrite(int count);
    void StartRead(int count);
    void FinishRead();
    void CancelRead();
    void Failed(DWORD error, const TDriverCall* call);
    void Forget();

    HANDLE Handle = INVALID_HANDLE_VALUE;
    std::unique_ptr<TDriverCall> Reading;
    std::unique_ptr<TDriverCall> Writing;
    // A read has failed: waits only let the time pass.
    bool Broken = false;
    // The device has gone away and its handle is closed, though the port
    // stays open for the component: every call fails as on a port that
    // stopped working.
    bool Gone = false;
    std::string Taken;
#else
    // Its descriptor, and the lock on its /dev node when it was opened by
    // another name.
    bool OpenForExclusiveUse(const std::string& path, const std::string& node, const std::string& com);
    bool LockNode(const std::string& node);
    bool Gone() const;

    int Handle = -1;
    int NodeHandle = -1;
    bool Exclusive = false;
    // The driver's low-latency flag was set, and is cleared on closing.
    bool LowLatency = false;
    // The count of bytes that wakes a wait, as last set.
    int WakeCount = -1;
#endif
};
