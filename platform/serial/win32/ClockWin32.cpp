// The clock on QueryPerformanceCounter, the wait on a waitable timer.
#include "Clock.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

int64_t CounterFrequency()
{
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

// A high-resolution timer (Windows 10 from 1803 on) wakes at its time; a
// plain one at the first system tick after it, which still gives up only
// once the limit has passed. Made once, on the window's thread.
HANDLE DeadlineTimer()
{
    static HANDLE timer = [] {
        HANDLE made = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (!made) made = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        return made;
    }();
    return timer;
}

}  // namespace

// The counter's frequency is fixed at boot; split so that the product
// cannot overflow in a century of uptime.
int64_t ClockMicroseconds()
{
    static const int64_t frequency = CounterFrequency();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return now.QuadPart / frequency * 1000000 + now.QuadPart % frequency * 1000000 / frequency;
}

// Without a timer the wait's own time-out, rounded up to whole
// milliseconds, ends it. With one, that time-out only backs the timer up.
DWORD WaitUntil(DWORD count, const HANDLE* handles, bool messages, int64_t due)
{
    int64_t left = due - ClockMicroseconds();
    if (left < 0) left = 0;
    HANDLE waited[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) waited[i] = handles[i];
    DWORD objects = count;
    HANDLE timer = DeadlineTimer();
    if (timer) {
        LARGE_INTEGER relative{};
        relative.QuadPart = -left * 10;
        if (SetWaitableTimer(timer, &relative, 0, nullptr, nullptr, FALSE)) waited[objects++] = timer;
    }
    DWORD backstop = static_cast<DWORD>((left + 999) / 1000) + (objects > count ? 2 : 0);
    DWORD woken = MsgWaitForMultipleObjectsEx(objects, waited, backstop, messages ? QS_ALLINPUT : 0,
                                              messages ? MWMO_INPUTAVAILABLE : 0);
    if (objects > count) CancelWaitableTimer(timer);
    if (woken == WAIT_OBJECT_0 + count && objects > count) return WAIT_TIMEOUT;
    if (woken == WAIT_OBJECT_0 + objects) return WAIT_OBJECT_0 + count;
    return woken;
}
