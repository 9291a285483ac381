// The host's bypass: while it is on, the host's input passes through
// unchanged and the engine neither plays nor listens. Everything the plug-in
// sounds ends at the first bypassed block's first sample; when the bypass
// ends the engine starts with no key held, and a note that passed through
// during the bypass ends with its own release.

#include "AudioFixtures.h"
#include "EngineModes.h"
#include "LayerTestUtil.h"
#include "ModifierPositions.h"
#include "ScriptedPerformance.h"

#include <functional>
#include <set>

using namespace layertest;
using namespace ModifierPositions;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

using NoteKey = std::pair<int, int>; // channel, note

// The notes the output has sounding just before `time`.
std::set<NoteKey> soundingBefore(const std::vector<TimedMidi>& out, int64_t time)
{
    std::set<NoteKey> sounding;
    for (const auto& e : out)
    {
        if (e.time >= time)
            break;
        if (e.isNoteOn())
            sounding.insert({ e.channel(), e.note() });
        else if (e.isNoteOff())
            sounding.erase({ e.channel(), e.note() });
    }
    return sounding;
}

std::vector<TimedMidi> eventsIn(const std::vector<TimedMidi>& out, int64_t from, int64_t to)
{
    std::vector<TimedMidi> r;
    for (const auto& e : out)
        if (e.time >= from && e.time < to)
            r.push_back(e);
    return r;
}

// No note is struck while it sounds: a second strike is preceded by its note-off.
::testing::AssertionResult noNoteStruckTwice(const std::vector<TimedMidi>& out)
{
    std::set<NoteKey> sounding;
    for (const auto& e : out)
    {
        const NoteKey k { e.channel(), e.note() };
        if (e.isNoteOn() && !sounding.insert(k).second)
            return ::testing::AssertionFailure() << describeEvent(e) << " strikes a sounding note";
        if (e.isNoteOff())
            sounding.erase(k);
    }
    return ::testing::AssertionSuccess();
}
}

// Key 60 loops four notes (70-73) in gate mode at 48 kHz in 512-sample
// blocks. 300 ms after its press the host bypasses the plug-in; 100 ms into
// the bypass key 60 is released and 200 ms into it the empty key 62 is
// pressed; the bypass ends after 400 ms and key 62 is released 100 ms later.
TEST(Bypass, EndsWhatSoundsAtOnceAndPassesTheInputThrough)
{
    EngineDriver d(kRate, kBlock);
    auto& p = d.processor();
    p.triggerMode = TriggerModes::kGate;
    p.loopEnabled = true;
    ProcessorProbe::setClip(p, 60, 0, runOfNotes(70, 4, 100.0, 150.0));
    d.noteOn(0, 60);
    d.runUntil(d.samplesForMs(300));
    const int64_t start = d.now();
    const auto sounding = soundingBefore(d.output(), start);
    ASSERT_FALSE(sounding.empty());

    d.setBypassed(true);
    d.noteOff(start + d.samplesForMs(100), 60);
    d.noteOn(start + d.samplesForMs(200), 62);
    d.runUntil(start + d.samplesForMs(400));
    const int64_t end = d.now();
    d.setBypassed(false);
    d.noteOff(end + d.samplesForMs(100), 62);
    d.runMs(4000.0);

    // The first bypassed block ends what sounded, at its first sample; then
    // the input passes as it came.
    const auto during = eventsIn(d.output(), start, end);
    ASSERT_EQ(during.size(), sounding.size() + 2);
    std::set<NoteKey> ended;
    for (size_t i = 0; i < sounding.size(); ++i)
    {
        EXPECT_EQ(during[i].time, start);
        EXPECT_TRUE(during[i].isNoteOff());
        ended.insert({ during[i].channel(), during[i].note() });
    }
    EXPECT_EQ(ended, sounding);
    EXPECT_EQ(describeEvent(during[sounding.size()]), describeEvent({ start + d.samplesForMs(100), juce::MidiMessage::noteOff(1, 60) }));
    EXPECT_EQ(describeEvent(during.back()), describeEvent({ start + d.samplesForMs(200), juce::MidiMessage::noteOn(1, 62, (juce::uint8) 100) }));

    // Afterwards key 62's release passes on, and key 60's loop stays silent.
    const auto after = eventsIn(d.output(), end, d.now());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(describeEvent(after[0]), describeEvent({ end + d.samplesForMs(100), juce::MidiMessage::noteOff(1, 62) }));
    EXPECT_TRUE(d.hangingNotes().empty());
    EXPECT_TRUE(noNoteStruckTwice(d.output()));
}

namespace
{
struct BypassTimes
{
    int64_t start = 0, end = 0;
};

// A performance around a bypass at 48 kHz in 512-sample blocks: `before`
// plays from sample 0, the bypass comes on at the first block boundary
// after 300 ms, `during` plays from there, the bypass ends 400 ms later and
// `after` plays from there; then 3 s pass.
struct BypassCase
{
    const char* name;
    std::function<void(EngineDriver&)> setUp;
    std::function<void(EngineDriver&, int64_t)> before, during, after;
    // Checks when the bypass has come on (after its first block) and at the end.
    std::function<void(EngineDriver&)> onBypass;
    std::function<void(EngineDriver&, const BypassTimes&)> atEnd;
};

BypassTimes playAroundBypass(EngineDriver& d, const BypassCase& c)
{
    c.setUp(d);
    c.before(d, 0);
    d.runUntil(d.samplesForMs(300));
    BypassTimes t;
    t.start = d.now();
    d.setBypassed(true);
    c.during(d, t.start);
    d.block();
    c.onBypass(d);
    d.runUntil(t.start + d.samplesForMs(400));
    t.end = d.now();
    d.setBypassed(false);
    c.after(d, t.end);
    d.runMs(3000.0);
    c.atEnd(d, t);
    return t;
}

void hold(EngineDriver& d, int64_t from, int64_t to, int note)
{
    d.noteOn(from, note);
    d.noteOff(to, note);
}

int64_t ms(const EngineDriver& d, double milliseconds) { return d.samplesForMs(milliseconds); }

bool anyPlaying(PluginProcessor& p)
{
    for (int layer = 0; layer < kNumLayers; ++layer)
        if (!p.getActiveKeys(layer).empty())
            return true;
    return false;
}
}

// Whatever plays when the bypass comes on ends at its first sample and
// nothing plays on: loops latched on three layers with cascade, mono and
// legato with keys held, an audio key (which fades out), a running
// recording (which is stored), held modifiers (let go of). During the
// bypass the output is the input; afterwards the engine starts with no key
// held: releases of keys held across the bypass do nothing, and a key whose
// press passed through is released through.
TEST(Bypass, EverythingStopsAndNothingHangsOrSoundsTwice)
{
    const int record = 48 + kRecord, octaveUp = 48 + kOctaveUp;
    const BypassCase cases[] = {
        { "loops latched on three layers with cascade",
          [](EngineDriver& d) {
              auto& p = d.processor();
              p.setVisibleLayers(3);
              p.triggerMode = TriggerModes::kLatch;
              p.loopEnabled = true;
              ProcessorProbe::setClip(p, 60, 0, runOfNotes(72, 4, 80.0, 60.0)); // 72-75
              ProcessorProbe::setClip(p, 73, 1, runOfNotes(84, 3, 50.0, 200.0));
              ProcessorProbe::setClip(p, 85, 2, runOfNotes(96, 2, 40.0, 300.0));
          },
          [](EngineDriver& d, int64_t t) { hold(d, t + 10, t + ms(d, 50), 60); },
          [](EngineDriver& d, int64_t t) { hold(d, t + ms(d, 30), t + ms(d, 100), 60); }, // passes through
          [](EngineDriver&, int64_t) {},
          [](EngineDriver& d) { EXPECT_FALSE(anyPlaying(d.processor())); },
          [](EngineDriver& d, const BypassTimes&) { EXPECT_FALSE(anyPlaying(d.processor())); } },
        { "mono and legato with three keys held across the bypass",
          [](EngineDriver& d) {
              auto& p = d.processor();
              p.triggerMode = TriggerModes::kGate;
              p.monoMode = true;
              p.legato = true;
              p.loopEnabled = true;
              for (int key = 60; key < 63; ++key)
                  ProcessorProbe::setClip(p, key, 0, runOfNotes(70 + 4 * (key - 60), 4, 90.0, 120.0));
          },
          [](EngineDriver& d, int64_t t) {
              for (int key = 60; key < 63; ++key)
                  d.noteOn(t + 20 * (key - 59), key);
          },
          [](EngineDriver&, int64_t) {},
          [](EngineDriver& d, int64_t t) {
              for (int key = 62; key >= 60; --key) // each release would hand back to the key below
                  d.noteOff(t + ms(d, 50) + 30 * (62 - key), key);
          },
          [](EngineDriver& d) { EXPECT_FALSE(anyPlaying(d.processor())); },
          [](EngineDriver& d, const BypassTimes&) { EXPECT_FALSE(anyPlaying(d.processor())); } },
        { "an audio key",
          [](EngineDriver& d) {
              auto& p = d.processor();
              p.triggerMode = TriggerModes::kGate;
              ProcessorProbe::audio(p)[76] = sineAudio(330.0, kRate, (int) kRate * 2, 76);
              d.recordAudio();
          },
          [](EngineDriver& d, int64_t t) { d.noteOn(t + 5, 76); },
          [](EngineDriver& d, int64_t t) { d.noteOff(t + ms(d, 150), 76); },
          [](EngineDriver&, int64_t) {},
          [](EngineDriver& d) { EXPECT_FALSE(ProcessorProbe::audioVoice(d.processor(), 76).active) << "faded out"; },
          [](EngineDriver& d, const BypassTimes& t) {
              // It fades out over 6 ms from the bypass's first sample, and
              // stays silent.
              const auto& left = d.recordedAudio(0);
              auto loudest = [&left](int64_t from, int64_t to) {
                  float m = 0.0f;
                  for (auto i = (size_t) from; i < (size_t) to && i < left.size(); ++i)
                      m = std::max(m, std::abs(left[i]));
                  return m;
              };
              EXPECT_GT(loudest(t.start - ms(d, 3), t.start), 0.3f);
              EXPECT_GT(loudest(t.start, t.start + ms(d, 1)), 0.1f);
              EXPECT_LT(loudest(t.start + ms(d, 3), t.start + ms(d, 4)), loudest(t.start, t.start + ms(d, 1)));
              EXPECT_EQ(loudest(t.start + ms(d, 7), (int64_t) left.size()), 0.0f);
              EXPECT_FALSE(ProcessorProbe::audioVoice(d.processor(), 76).active);
          } },
        { "a recording with its record key and a note held",
          [](EngineDriver& d) { d.processor().selectedKeyRequest = 70; },
          [record](EngineDriver& d, int64_t t) {
              d.noteOn(t + 5, record);
              d.noteOn(t + ms(d, 100), 62);
          },
          [record](EngineDriver& d, int64_t t) {
              d.noteOff(t + ms(d, 50), 62);
              d.noteOff(t + ms(d, 60), record);
          },
          [](EngineDriver& d, int64_t t) { hold(d, t + ms(d, 500), t + ms(d, 600), 70); }, // plays the take
          [](EngineDriver& d) {
              EXPECT_FALSE(d.processor().publishedRecording.load());
              EXPECT_EQ(d.processor().getKeyClip(70, 0).noteOnCount, 1);
          },
          [](EngineDriver& d, const BypassTimes& t) {
              const auto after = eventsIn(d.output(), t.end, d.now());
              EXPECT_EQ(layertest::countOns(after, 62), 1) << "the take plays";
          } },
        { "a modifier held across the bypass and one pressed during it",
          [](EngineDriver& d) { d.processor().triggerMode = TriggerModes::kGate; },
          [octaveUp](EngineDriver& d, int64_t t) {
              d.noteOn(t + 5, octaveUp);
              d.noteOn(t + ms(d, 50), 61);
          },
          [record](EngineDriver& d, int64_t t) { d.noteOn(t + ms(d, 20), record); }, // passes through
          [record, octaveUp](EngineDriver& d, int64_t t) {
              d.noteOff(t + ms(d, 10), record);
              d.noteOff(t + ms(d, 20), octaveUp);
              d.noteOff(t + ms(d, 30), 61);
              hold(d, t + ms(d, 100), t + ms(d, 200), 64); // sounds itself, not an octave up
          },
          [](EngineDriver& d) { EXPECT_FALSE(d.processor().isModifierActive(kOctaveUp)); },
          [](EngineDriver& d, const BypassTimes&) {
              EXPECT_FALSE(d.processor().publishedRecording.load());
              EXPECT_EQ(layertest::countOns(d.output(), 64), 1);
              EXPECT_EQ(layertest::countOns(d.output(), 76), 0);
              EXPECT_EQ(layertest::countOns(d.output(), 48 + kRecord), 1) << "passed through";
              EXPECT_EQ(layertest::countOffs(d.output(), 48 + kRecord), 1) << "passed through";
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineDriver d(kRate, kBlock);
        const auto t = playAroundBypass(d, c);
        const auto sounding = soundingBefore(d.output(), t.start);
        const auto during = eventsIn(d.output(), t.start, t.end);
        ASSERT_GE(during.size(), sounding.size());
        std::set<NoteKey> ended;
        for (size_t i = 0; i < sounding.size(); ++i)
        {
            EXPECT_EQ(during[i].time, t.start);
            EXPECT_TRUE(during[i].isNoteOff());
            ended.insert({ during[i].channel(), during[i].note() });
        }
        EXPECT_EQ(ended, sounding);
        // Then the input as it came, and nothing of the engine's.
        const std::vector<TimedMidi> passed(during.begin() + (std::ptrdiff_t) sounding.size(), during.end());
        EXPECT_EQ(firstDifference(eventsIn(d.input(), t.start, t.end), passed), "");
        EXPECT_TRUE(noNoteStruckTwice(d.output()));
        EXPECT_TRUE(d.hangingNotes().empty()) << describe(d.hangingNotes());
    }
}
