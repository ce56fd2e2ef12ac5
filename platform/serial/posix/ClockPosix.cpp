/*
 * Microseconds on the monotonic clock, which changes to the system time leave alone.
 */
#include <ctime>

#include "Clock.h"

int64_t ClockMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
