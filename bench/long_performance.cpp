// Hours of the long seeded performance (tests/support/LongPerformance.h),
// simulated faster than real time, one seed after another. At every
// checkpoint it prints what the performance measured so far; at the end of
// each seed, how far the heap moved after the first hour. Exits with 1 when
// a session did not end silent, a recording's key held more notes than were
// heard or played while it ran, or a loop recording gained notes while
// nothing was played into it.
//
//   long_performance [--hours H] [--seeds 1,2,3] [--checkpoint-minutes M] [--trace-dir DIR]
//                    [--watch FROM,TO[,KEY,LAYER]]
//
// --trace-dir writes, per seed, what the performance did, sample by sample.
// --watch prints, for the blocks between samples FROM and TO, the notes sent
// (of KEY only, when given), what the take gained, and KEY's player and its
// clip on LAYER: for cutting a fault down to a short case. A performance is
// the same from run to run of one build; builds with other optimisations may
// round differently and play another performance from the same seed.

#include "LongPerformance.h"
#include "TempFolders.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
struct Options
{
    double hours = 4.0;
    double checkpointMinutes = 15.0;
    std::vector<uint32_t> seeds { 1, 2, 3 };
    std::string traceDir;
    int64_t watchFrom = -1, watchTo = -1;
    int watchKey = -1, watchLayer = 0;
};

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--hours")
            o.hours = std::atof(value.c_str());
        else if (name == "--checkpoint-minutes")
            o.checkpointMinutes = std::max(0.1, std::atof(value.c_str()));
        else if (name == "--trace-dir")
            o.traceDir = value;
        else if (name == "--watch")
        {
            const auto parts = juce::StringArray::fromTokens(value, ",", "");
            o.watchFrom = parts[0].getLargeIntValue();
            o.watchTo = parts.size() > 1 ? parts[1].getLargeIntValue() : o.watchFrom;
            o.watchKey = parts.size() > 2 ? parts[2].getIntValue() : -1;
            o.watchLayer = parts.size() > 3 ? parts[3].getIntValue() : 0;
        }
        else if (name == "--seeds")
        {
            o.seeds.clear();
            for (const auto& s : juce::StringArray::fromTokens(value, ",", ""))
                o.seeds.push_back((uint32_t) s.getLargeIntValue());
        }
        else
        {
            std::fprintf(stderr, "unknown option %s\n", name.c_str());
            std::exit(2);
        }
    }
    return o;
}

double megabytes(int64_t bytes) { return (double) bytes / (1024.0 * 1024.0); }

std::string eventsText(const std::vector<NoteEvent>& events, size_t from = 0)
{
    std::string text;
    for (size_t i = from; i < events.size(); ++i)
        text += (events[i].isOn ? " +" : " -") + std::to_string(events[i].note) + "(" + juce::String(events[i].waitMs, 1).toStdString()
              + ")";
    return text;
}

// Prints what happens between two samples of a performance (--watch).
void watch(LongPerformance& performance, const Options& o)
{
    auto& d = performance.driver();
    auto lastTake = std::make_shared<size_t>(0);
    auto lastPlayer = std::make_shared<std::string>();
    performance.afterBlock = [&d, o, lastTake, lastPlayer](const std::vector<TimedMidi>& out) {
        if (d.now() < o.watchFrom || d.now() > o.watchTo)
            return;
        auto& p = d.processor();
        for (const auto& e : out)
            if ((e.isNoteOn() || e.isNoteOff()) && (o.watchKey < 0 || e.note() == o.watchKey))
                std::printf("%lld %s %d/%d v%d\n", (long long) e.time, e.isNoteOn() ? "on" : "off", e.channel(), e.note(),
                            e.velocity());
        const auto& take = ProcessorProbe::take(p);
        if (take.size() != *lastTake)
        {
            std::printf("%lld take %zu:%s\n", (long long) d.now(), take.size(),
                        eventsText(take, std::min(*lastTake, take.size())).c_str());
            *lastTake = take.size();
        }
        if (o.watchKey < 0)
            return;
        const auto& s = ProcessorProbe::player(p, o.watchKey, o.watchLayer);
        char text[320];
        std::snprintf(text, sizeof text,
                      "playing %d sequence %d loop %d/%d stopAtEnd %d ownNote %d excluded %d events %zu sounding %zu "
                      "cursor %llu step %.1f frozen %d",
                      (int) s.playing, (int) s.isSequence, (int) s.loopAllowed, (int) s.fixedLoop, (int) s.stopAtEnd,
                      (int) s.ignoresMute, (int) s.excludeFromRecording, s.events.size(), s.soundingNotes.size(),
                      (unsigned long long) s.cursor, s.stepPositionMs, (int) s.stepFrozen);
        if (text != *lastPlayer)
        {
            std::printf("%lld key %d/%d %s; clip:%s\n", (long long) d.now(), o.watchLayer, o.watchKey, text,
                        eventsText(p.getKeyClip(o.watchKey, o.watchLayer).events).c_str());
            *lastPlayer = text;
        }
    };
}
}

int main(int argc, char** argv)
{
    const auto options = parse(argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    TempFolders folders; // the processor's presets and settings stay out of the user's
    bool failed = false;

    for (const auto seed : options.seeds)
    {
        const std::string trace = options.traceDir.empty() ? std::string()
                                                           : options.traceDir + "/seed-" + std::to_string(seed) + ".trace";
        LongPerformance performance(seed, trace);
        if (options.watchFrom >= 0)
            watch(performance, options);
        const auto started = std::chrono::steady_clock::now();
        std::printf("seed %u\n%8s %8s %8s %9s %9s %9s %6s %5s %6s %6s %7s %8s %9s %8s %8s %8s %8s %8s %8s %8s\n", seed, "hours", "wall_s", "sessions",
                    "heap_MB", "clip_now", "clip_max", "takes", "over", "quiet", "grown", "growth", "silence", "block_%", "block_ms", "save_ms", "clips_MB", "play_MB", "hist_MB", "rec_MB", "retired");
        double nextCheckpoint = 0.0;
        int64_t heapAtHour = -1, heapAfterHour = 0;
        const auto& f = performance.figures();
        while (f.simulatedSeconds < options.hours * 3600.0)
        {
            performance.playSession();
            if (f.simulatedSeconds >= 3600.0)
            {
                if (heapAtHour < 0)
                    heapAtHour = f.heapBytes;
                heapAfterHour = std::max(heapAfterHour, f.heapBytes);
            }
            if (f.simulatedSeconds < nextCheckpoint)
                continue;
            nextCheckpoint += options.checkpointMinutes * 60.0;
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::printf("%8.3f %8.0f %8d %9.2f %9lld %9lld %6d %5d %6d %6d %7.3f %4d/%-4d %8.0f %8.2f %9.1f %8.2f %8.2f %8.2f %8.2f %8lld\n", f.simulatedSeconds / 3600.0,
                        wall, f.sessions, megabytes(f.heapBytes), (long long) f.largestClip, (long long) f.largestClipEver,
                        f.recordings, f.overgrownTakes, f.quietLoops, f.grownLoops, f.worstGrowth, f.failedSilenceChecks, f.silenceChecks,
                        f.worstBlockShare * 100.0, f.worstBlockMs, f.worstSaveMs, megabytes(f.memory.clips), megabytes(f.memory.players),
                        megabytes(f.memory.history), megabytes(f.memory.recording), (long long) f.memory.retired);
            std::fflush(stdout);
        }
        if (heapAtHour >= 0)
            std::printf("heap at the first hour %.2f MB, highest after it %.2f MB (%+.2f MB), at the end %.2f MB (%+.2f MB)\n",
                        megabytes(heapAtHour), megabytes(heapAfterHour), megabytes(heapAfterHour - heapAtHour),
                        megabytes(f.heapBytes), megabytes(f.heapBytes - heapAtHour));
        const int64_t heapAtEnd = f.heapBytes;
        const int64_t emptied = performance.heapAfterLoadingAnEmptyState();
        std::printf("heap after loading an empty state %.2f MB (%+.2f MB from the end)\n", megabytes(emptied),
                    megabytes(emptied - heapAtEnd));
        for (const auto& problem : f.problems)
            std::printf("problem: %s\n", problem.c_str());
        failed = failed || f.failedSilenceChecks > 0 || f.grownLoops > 0 || f.overgrownTakes > 0;
        std::printf("\n");
    }
    return failed ? 1 : 0;
}
