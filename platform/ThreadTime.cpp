/*
 * Sums the thread's kernel and user time on Windows, or reads the thread CPU clock elsewhere, and
 * converts either to milliseconds; a failed Windows query gives zero.
 */
#include "ThreadTime.h"

#include <juce_core/juce_core.h>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <ctime>
#endif

namespace mk::platform
{
double threadCpuMilliseconds()
{
#if JUCE_WINDOWS
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0.0;
    auto ticks = [](const FILETIME& t) { return (double) (((unsigned long long) t.dwHighDateTime << 32) | t.dwLowDateTime); };
    // 10,000 units of 100 ns make one millisecond.
    return (ticks(kernel) + ticks(user)) * 1.0e-4; // 100 ns units
#else
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1.0e3 + (double) now.tv_nsec * 1.0e-6;
#endif
}
}
