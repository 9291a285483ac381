#include "ThreadPriority.h"

#include <juce_core/juce_core.h>

#if JUCE_WINDOWS
 #include <windows.h>
#elif JUCE_LINUX || JUCE_BSD
 #include <sys/resource.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace mk::platform
{
void runCallingThreadInBackground(const char* name)
{
    juce::Thread::setCurrentThreadName(name);
#if JUCE_WINDOWS
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif JUCE_LINUX
    // A thread's own nice value: ten steps below the host's threads.
    setpriority(PRIO_PROCESS, (id_t) syscall(SYS_gettid), 10);
#endif
}
}
