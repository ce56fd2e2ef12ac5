// The serial component's clock: the time that the send and read loops
// measure, and on Windows the wait that wakes at a moment of it. Each
// backend (posix/ClockPosix.cpp, win32/ClockWin32.cpp) defines it for its
// platform. A tick counter will not do: Windows' moves in steps of
// 15.625 ms, and a limit measured with it may give up before it has passed.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include "Windows.h"
#endif

// Microseconds since an arbitrary start, from a precise monotonic clock
// (QueryPerformanceCounter, CLOCK_MONOTONIC).
int64_t ClockMicroseconds();

#ifdef _WIN32
// Sleeps until one of the handles is signalled, a window message comes
// (with `messages`; one seen but not yet removed counts too) or the clock
// reaches `due`, on a timer that the system tick does not round where the
// system has high-resolution timers. Returns as MsgWaitForMultipleObjectsEx
// does: WAIT_OBJECT_0 + the handle's index, WAIT_OBJECT_0 + count for a
// message, WAIT_TIMEOUT when the time is up.
DWORD WaitUntil(DWORD count, const HANDLE* handles, bool messages, int64_t due);
#endif
