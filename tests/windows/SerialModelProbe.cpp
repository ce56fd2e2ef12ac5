// Runs the Windows build's serial component, unchanged, on a model of a
// real PC (PcModel.h) in virtual time, and prints one line a run: what it
// was and what the component did, as "key=value" words. The time limits
// are swept over the phase of their start within the system tick; the
// driver's faults are a table of their own.
#include <cstdio>
#include <memory>
#include <string>

#include "CPDrv.h"
#include "Clock.h"
#include "PcModel.h"

namespace {

// Some seconds after the PC started, on a tick; each run starts at a phase
// after it.
constexpr int64_t Base = 1000 * PcModel::TickUs;

std::unique_ptr<TCommPortDriver> Opened()
{
    auto port = std::make_unique<TCommPortDriver>(nullptr);
    port->SetPort(3);
    port->SetBaudRate(br115200);
    if (port->Connect()) port->FlushBuffers(true, true);
    return port;
}

std::string Read(TCommPortDriver& port, int count, int limitMs)
{
    char buffer[16] = {};
    int got = port.ReadData_inTime(buffer, count, limitMs);
    return std::string(buffer, static_cast<size_t>(got > 0 ? got : 0));
}

// Lets the time pass with no call of the component's under way.
void Idle(int64_t us)
{
    WaitUntil(0, nullptr, false, PcModel::Now() + us);
}

// Ms since `since`, to the microsecond.
double MsSince(int64_t since)
{
    return static_cast<double>(PcModel::Now() - since) / 1000.0;
}

std::string Printable(const std::string& bytes)
{
    std::string text;
    for (char c : bytes) text += c == '\r' ? std::string("\\r") : std::string(1, c);
    return text.empty() ? "-" : text;
}

void PrintViolations()
{
    printf(" violations=%zu", PcModel::Violations().size());
}

// A read on a silent unit, or of a reply complete 1 ms before the limit.
void Limit(const char* clock, const PcModel::TOptions& options, int limitMs, int64_t phase, bool reply)
{
    PcModel::Start(options, Base + phase);
    auto port = Opened();
    port->SendZString("X\r");
    int64_t start = PcModel::Now();
    if (reply) PcModel::Arrive(start + limitMs * 1000 - 1000, "OK\r");
    std::string got = Read(*port, 3, limitMs);
    printf("limit clock=%s limit=%d phase=%lld messages=%lld reply=%d got=%s elapsed=%.3f\n", clock, limitMs,
           static_cast<long long>(phase), static_cast<long long>(options.MessageEveryUs), reply ? 1 : 0,
           Printable(got).c_str(), MsSince(start));
}

void Limits()
{
    struct Clock {
        const char* Name;
        bool HighResolution;
        bool Ticks;
    };
    for (Clock clock : {Clock{"high-resolution", true, false}, Clock{"plain-timer", false, false},
                        Clock{"tick-counter", false, true}}) {
        for (int limitMs : {50, 2000, 6000}) {
            for (int64_t phase = 0; phase < PcModel::TickUs; phase += 625) {
                for (int64_t messages : {0, 7000}) {
                    for (bool reply : {false, true}) {
                        PcModel::TOptions options;
                        options.HighResolutionTimer = clock.HighResolution;
                        options.TickClock = clock.Ticks;
                        options.MessageEveryUs = messages;
                        options.MessagePhaseUs = 3100;
                        Limit(clock.Name, options, limitMs, phase, reply);
                    }
                }
            }
        }
    }
}

// A send of "CZ", and then of "?", on a driver with a fault in its writes.
void WriteFault(const char* name, const PcModel::TOptions& options)
{
    PcModel::Start(options, Base);
    auto port = Opened();
    int64_t start = PcModel::Now();
    bool sent = port->SendZString("CZ\r");
    double ms = MsSince(start);
    start = PcModel::Now();
    bool next = port->SendZString("?\r");
    printf("write fault=%s sent=%d elapsed=%.3f next=%d next-elapsed=%.3f line=%s", name, sent ? 1 : 0, ms,
           next ? 1 : 0, MsSince(start), Printable(PcModel::Line()).c_str());
    PrintViolations();
    printf("\n");
}

// A read that gives up on a silent unit, and the next read, whose reply
// comes replyUs after it starts, on a driver with a fault in its reads.
void ReadFault(const char* name, const PcModel::TOptions& options, int64_t replyUs = 10000)
{
    PcModel::Start(options, Base);
    auto port = Opened();
    port->SendZString("X\r");
    int64_t start = PcModel::Now();
    std::string first = Read(*port, 3, 50);
    double ms = MsSince(start);
    port->SendZString("Y\r");
    start = PcModel::Now();
    PcModel::Arrive(start + replyUs, "OK\r");
    std::string second = Read(*port, 3, 50);
    printf("read fault=%s first=%s elapsed=%.3f second=%s second-elapsed=%.3f", name, Printable(first).c_str(), ms,
           Printable(second).c_str(), MsSince(start));
    PrintViolations();
    printf("\n");
}

// The adapter pulled out 100 ms into a 6000 ms wait (or while the port is
// idle) and plugged in again 3 s later; then the operation's next send,
// and the next connection check's new component.
void Gone(const char* error, unsigned long code, bool idle)
{
    PcModel::TOptions options;
    options.GoneError = code;
    int64_t start = Base;
    options.GoneAtUs = start + 100000;
    options.BackAtUs = start + 3000000;
    PcModel::Start(options, start);
    auto port = Opened();
    std::string got;
    if (idle) {
        Idle(200000);
    } else {
        port->SendZString("CZ\r");
        start = PcModel::Now();
        got = Read(*port, 3, 6000);
    }
    double readMs = MsSince(start);
    int64_t sendStart = PcModel::Now();
    bool sent = port->SendZString("?\r");
    double sendMs = MsSince(sendStart);
    double closedAfterMs = PcModel::ClosedAtUs() < 0 ? -1 : (PcModel::ClosedAtUs() - options.GoneAtUs) / 1000.0;
    bool open = port->Connected();
    if (PcModel::Now() < options.BackAtUs) Idle(options.BackAtUs - PcModel::Now() + 1000);
    port.reset();
    auto again = Opened();
    printf("gone error=%s idle=%d got=%s read-elapsed=%.3f sent=%d send-elapsed=%.3f closed-after=%.3f open=%d "
           "reconnected=%d",
           error, idle ? 1 : 0, Printable(got).c_str(), readMs, sent ? 1 : 0, sendMs, closedAfterMs, open ? 1 : 0,
           again->Connected() ? 1 : 0);
    PrintViolations();
    printf("\n");
}

void Faults()
{
    PcModel::TOptions zero;
    zero.WriteReportsZero = true;
    WriteFault("zero-report", zero);
    PcModel::TOptions slow;
    slow.WriteTakesUs = 20000;
    WriteFault("slow", slow);
    PcModel::TOptions stuck;
    stuck.WriteTakesUs = 3600000000LL;
    stuck.IgnoresCancel = true;
    stuck.IgnoresAbort = true;
    WriteFault("never-ends", stuck);

    ReadFault("none", PcModel::TOptions{});
    PcModel::TOptions cancel;
    cancel.IgnoresCancel = true;
    ReadFault("cancel-ignored", cancel);
    cancel.IgnoresAbort = true;
    ReadFault("cancel-and-abort-ignored", cancel);
    PcModel::TOptions late;
    late.ReadCompletesLateUs = 3000;
    // Messages wake the wait while the driver shows the reply as queued.
    late.MessageEveryUs = 1000;
    ReadFault("completes-late", late);
    PcModel::TOptions blind;
    blind.QueueShowsNothing = true;
    ReadFault("queue-shows-nothing", blind);
    ReadFault("queue-shows-nothing-reply-there", blind, 0);

    struct Error {
        const char* Name;
        unsigned long Code;
    };
    for (Error error : {Error{"ACCESS_DENIED", ERROR_ACCESS_DENIED}, Error{"BAD_COMMAND", ERROR_BAD_COMMAND},
                        Error{"GEN_FAILURE", ERROR_GEN_FAILURE}, Error{"DEVICE_REMOVED", ERROR_DEVICE_REMOVED},
                        Error{"OPERATION_ABORTED", ERROR_OPERATION_ABORTED}}) {
        Gone(error.Name, error.Code, false);
        if (error.Code != ERROR_OPERATION_ABORTED) Gone(error.Name, error.Code, true);
    }
}

}  // namespace

int main()
{
    TApplication application("SerialModelProbe");
    Application = &application;
    Limits();
    Faults();
    Application = nullptr;
    return 0;
}
