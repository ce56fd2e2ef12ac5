// A model of a real PC under the Windows build's serial component, in
// virtual time: its clock and timers (Clock.h) and its serial driver
// (CommDriver.h), from Windows' documented behaviour. The system tick is
// 15.625 ms; a plain timer wakes at the first tick at or after its time, a
// high-resolution one at its time; window messages wake a wait that takes
// them. The driver completes a read when its whole count has arrived, puts
// a write's bytes on the line as it starts it, and has the faults of real
// drivers when asked. Time passes only while the component waits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PcModel {

constexpr int64_t TickUs = 15625;

struct TOptions {
    bool HighResolutionTimer = true;
    // The clock moves in system ticks, as GetTickCount does.
    bool TickClock = false;
    // A window message every so often (0: none), the first at this phase.
    int64_t MessageEveryUs = 0;
    int64_t MessagePhaseUs = 0;
    // A write's completion, this long after it started.
    int64_t WriteTakesUs = 200;
    // The driver reports 0 bytes for a write that it put on the line.
    bool WriteReportsZero = false;
    // The driver ignores CancelIoEx, and PurgeComm's abort of its calls.
    bool IgnoresCancel = false;
    bool IgnoresAbort = false;
    // The driver cannot tell how many bytes are queued: it reports none.
    bool QueueShowsNothing = false;
    // Bytes that arrived count as queued this long before the read waiting
    // for them completes, as a USB adapter's driver may show them.
    int64_t ReadCompletesLateUs = 0;
    // The adapter is pulled out (-1: never), and plugged in again; then
    // its calls fail with this error, and its calls under way end with it.
    int64_t GoneAtUs = -1;
    int64_t BackAtUs = -1;
    unsigned long GoneError = 0;
};

// A new PC whose clock shows nowUs, with the unit's port COM3 closed.
void Start(const TOptions& options, int64_t nowUs);
int64_t Now();
// The unit's bytes, arriving at that moment.
void Arrive(int64_t atUs, const std::string& bytes);
// What the component put on the line.
std::string Line();
// When the component closed the device's handle last (-1: it did not).
int64_t ClosedAtUs();
// What a real driver would not have survived: a call started on an
// OVERLAPPED that has one under way, a wait without limit for a call that
// the driver never ends.
std::vector<std::string> Violations();

}  // namespace PcModel
