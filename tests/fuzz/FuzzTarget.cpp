// The libFuzzer entry of one target, named by MK_FUZZ_TARGET.

#include "FuzzChecks.h"
#include "Housekeeping.h"
#include "TempFolders.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

namespace
{
mk::fuzz::Check check = nullptr;

// The framework and a private documents folder for the whole run. The
// shared processor is left to the end of the process, after the link buses
// it reads are gone, so it is never destroyed.
struct Session
{
    juce::ScopedJuceInitialiser_GUI framework;
    TempFolders folders;
};

// The framework's end deletes the objects registered to be deleted at
// shutdown (the timer thread of the processors' timers among them) through a
// list that is itself a static, made at the first registration. One made
// before the session makes that list outlive the session's end.
struct RegisteredBeforeTheSession : juce::DeletedAtShutdown
{
};
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    new RegisteredBeforeTheSession(); // deleted by the session's end
    static Session session;
    // Each input sees the processor's housekeeping where the check runs it,
    // and the shared processor, never destroyed, leaves no round running at
    // the end of the process.
    Housekeeping::setAutomatic(false);
    check = mk::fuzz::findCheck(MK_FUZZ_TARGET);
    if (check == nullptr)
    {
        std::fprintf(stderr, "no fuzz target named %s\n", MK_FUZZ_TARGET);
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto problem = check(data, size);
    if (!problem.empty())
    {
        std::fprintf(stderr, "%s: check failed: %s\n", MK_FUZZ_TARGET, problem.c_str());
        std::abort();
    }
    return 0;
}
