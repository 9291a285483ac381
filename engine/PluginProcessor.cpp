#include "PluginProcessor.h"

#include "ClipXml.h"
#include "Folders.h"
#include "PluginEditor.h"

namespace
{
constexpr double kNoteLengthBeats[] = { 4.0, 2.0, 1.0, 0.5, 0.25, 0.125 };
constexpr double kFeelFactor[] = { 1.0, 1.5, 2.0 / 3.0 };
// Loop lengths: quarter notes for the first three rows, bars for the rest.
constexpr double kLoopLengthAmount[] = { 0.5, 1.0, 2.0, 1.0, 2.0, 3.0, 4.0, 8.0 };
constexpr bool kLoopLengthInBars[] = { false, false, false, true, true, true, true, true };
}

// --- construction ------------------------------------------------------------------

PluginProcessor::PluginProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    // Tables, voices and shifters are built by their member initialisers with
    // their defaults; so are the settings, requests and published values.
    for (auto& layer : upperLayers)
        layer.stepTimeMs.fill(-1.0);
    baseStepTimeMs.fill(-1.0);

    take.reserve(recordingReserve / 2);
    stepScratch.reserve(4096);
    loopTake.reserve(recordingReserve);
    loopFoldScratch.reserve(recordingReserve);
    for (auto& spare : spareRecordings)
        spare.reserve(recordingReserve);
    quantizeScratch.reserve(recordingReserve);
    passScratch.reserve(recordingReserve);
    stepEntryNotes.reserve(4096);
    stepEntryClip.events.reserve(2 * 4096);
    stepClipScratch.reserve(2 * 4096);
    stepEntryHeld.reserve(kNumKeys * 4);
    stepAudition.reserve(4096);
    recordingKeys.reserve(16);
    openNotesScratch.reserve(kNumKeys * 16);
    retired.reserve(kRetiredCapacity);
    retiredSpare.reserve(kRetiredCapacity);
    spareUndoItems.reserve(kSpareUndoItemLists);
    historyAudioScratch.reserve(kHistoryAudioCapacity);
    for (size_t i = 0; i < kSpareUndoItemLists; ++i)
    {
        spareUndoItems.emplace_back();
        spareUndoItems.back().reserve(1);
    }

    for (auto& k : layerKeysnap)
        k.store(true);

    for (int i = 0; i < kModifierKeys; ++i)
    {
        publishedModifierActive[(size_t) i].store(false);
        publishedModifierLatched[(size_t) i].store(false);
    }
    modSourceValue = 127;
    polyAftertouch.fill(127);
    lastNoteByChannel.fill(-1);

    settings.load(mk::platform::sharedDocumentsFolder()
                      .getChildFile("Quillmarsh Sounds")
                      .getChildFile("Motif Keeper"));

    if (wrapperType != wrapperType_Undefined && loadStartupPreset())
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        clearHistories();
    }

    // Storage is tended whether or not an editor is open, on the plug-in's
    // own thread: nothing else would free what the audio thread lets go of
    // or make room ahead of a growing take, and the host's message thread is
    // never held by it.
    housekeeping.start(kHousekeepingIntervalMs);
}

PluginProcessor::~PluginProcessor()
{
    // From whatever thread the host destroys the processor on: a round that
    // runs for it ends first, and none starts after.
    housekeeping.stop();
    detachLinkBus();
    settings.save();
}

// --- host-facing virtuals ---------------------------------------------------------

const juce::String PluginProcessor::getName() const { return "Motif Keeper"; }
double PluginProcessor::getTailLengthSeconds() const { return 0.0; }
bool PluginProcessor::acceptsMidi() const { return true; }
bool PluginProcessor::producesMidi() const { return true; }
bool PluginProcessor::isMidiEffect() const { return true; }
juce::AudioProcessorEditor* PluginProcessor::createEditor() { return new PluginEditor(*this); }
bool PluginProcessor::hasEditor() const { return true; }
int PluginProcessor::getNumPrograms() { return 1; }
int PluginProcessor::getCurrentProgram() { return 0; }
void PluginProcessor::setCurrentProgram(int) {}
// The one program needs a name: hosts and validators reject a program list
// whose only entry has none.
const juce::String PluginProcessor::getProgramName(int) { return "Default"; }
void PluginProcessor::changeProgramName(int, const juce::String&) {}

bool PluginProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

// --- lifecycle ------------------------------------------------------------------------

void PluginProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    // Opening may wait a little for ring headers that other processes are
    // initialising: never while the audio thread could be kept waiting.
    openLinkBuses();
    prepareEngine(sampleRate, samplesPerBlock);
    // The onsets at a new rate are made by the housekeeping.
    housekeeping.request();
}

void PluginProcessor::prepareEngine(double sampleRate, int samplesPerBlock)
{
    std::lock_guard<std::mutex> lock(processorMutex);

    const double rate = usableSampleRate(sampleRate);
    // Requests made before the preparation are carried out before it resets
    // the modifiers and players (what they send leads the next block).
    takeQueuedRequestsLocked(hostSampleRate > 0.0 ? hostSampleRate : rate, preparedStops);
    hostSampleRate = rate;
    const int block = std::max(1, samplesPerBlock);

    linkBuffer.setSize(2, block);
    linkBusIndex = 1;
    attachLinkBus();

    for (auto& shifter : shifters)
    {
        shifter.prepare(rate);
        shifter.reset();
    }
    shifterBusy.fill(false);

    // Transposed voices read their audio at the host's rate: the priming
    // takes the shifter's latency at that rate, whatever the audio's rate and
    // the host's block size.
    shifterInput.setSize(2, std::max(shifters[0].latencyForRate(1.0), ShiftedOutput::kRun));
    shifterOutput.setSize(2, block);
    shifterHop = shifter::geometryForRate(rate).interval;
    voicePacing = shifterPacing(shifters[0].phaseVocoder().workCosts(), shifterHop);
    {
        const int primed = std::min(shifters[0].latencyForRate(1.0), shifterInput.getNumSamples());
        const int onsetLength = shiftedOnsetLength(voicePacing, primed);
        for (size_t slot = 0; slot < (size_t) kNumShifters; ++slot)
            waitingPace[slot] = onsetLength > 0 ? catchUpPace(voicePacing, primed, onsetLength, (int) slot * voicePacing.stagger)
                                                : voicePacing.steady;
    }
    {
        // Room for the longest lead and the run being made.
        const int lead = voicePacing.minimumLead + shifterHop;
        const int runs = (lead + ShiftedOutput::kRun - 1) / ShiftedOutput::kRun + 2;
        for (auto& output : shiftedOutputs)
        {
            for (auto& channel : output.ring)
                channel.assign((size_t) (runs * ShiftedOutput::kRun), 0.0f);
            for (auto& channel : output.input)
                channel.assign((size_t) shifterInput.getNumSamples(), 0.0f);
        }
    }

    // Room for the per-block lists, so that the audio thread does not allocate
    // in steady state.
    preparePlayStorage();
    // Lists that hold notes of one block hold what the block's output holds;
    // those that hold sounding notes, every note of every channel.
    cascadeEvents.reserve(kOutputEvents);
    cascadeScratch.reserve(kOutputEvents);
    cascadeLinks.reserve(kOutputEvents);
    stagedNotes.reserve(kOutputEvents);
    seekScratch.reserve(kNumKeys * 16);
    seekScratch2.reserve(kNumKeys * 16);
    baseMonoStack.reserve(kNumKeys);
    for (auto& layer : upperLayers)
        layer.monoStack.reserve(kNumKeys);
    learnedNotes.reserve(kNumKeys);
    blockOutput.reserve(kOutputEvents, kOutputBytes, block);
    onScreenInput.ensureSize(kOutputEvents * 9);
    recordBuffer.ensureSize(kOutputEvents * kMidiBufferEventBytes);
    for (auto& b : layerInput)
        b.ensureSize(kOutputEvents * kMidiBufferEventBytes);
    for (auto& spare : outputSpares)
        spare.ensureSize(kOutputResultBytes);
    outputSpareReady.fill(true);

    // The base layer's players and every tail list start afresh. What they
    // were sounding ends with note-offs at the start of the next block, sent
    // through the note output like any stop, so that the counts stay true
    // and the layers above hear those notes end; the players of layers 1-3
    // keep playing.
    for (int key = 0; key < kNumKeys; ++key)
    {
        if (players[(size_t) key].isActive())
            stopKey(key, 0, preparedStops);
        players[(size_t) key].reset();
    }
    for (int l = 0; l < kNumLayers; ++l)
        stopTails(l, -1, 0, preparedStops);
    resetAudioVoices();
    for (auto& shifter : shifters)
        shifter.reset();

    keyHeld.fill(false);
    ignoreNextRelease.fill(false);
    // Mono play on the base layer starts afresh with its players. The upper
    // layers keep theirs: their players play on, and a mono key forgotten
    // under a playing clip would never be released.
    baseMonoStack.clear();
    baseMonoKey = -1;
    baseLastLaunchedKey = -1;
    baseLegatoPositionMs = -1.0;
    legatoNoResound = false;

    resetStepState();

    modifierActive.fill(false);
    modifierLatched.fill(false);
    stepForwardHeld = stepBackwardHeld = false;
    // The step keys count as released: what they froze on the layers above ends.
    stopSteppedPlayers(0, preparedStops);
    selectedKeyRequest.store(-2);
    for (int i = 0; i < kModifierKeys; ++i)
    {
        publishedModifierActive[(size_t) i].store(false);
        publishedModifierLatched[(size_t) i].store(false);
    }

    forgetLearnedNotes();

    freeRunOrigin = -1;
    ppqOrigin = -1.0;
    launchPending = false;
    lastActivitySample = -1;
    hostPositionExpected = false;

    silenceAudition(0, preparedStops);
    // Step entry ends unstored: the steps it sounds on the layers above end
    // as a stored one's do.
    if (recording && stepEntry)
        stopSteppingPlayers(0, preparedStops);
    resetRecording();
}

void PluginProcessor::releaseResources()
{
    const Housekeeping::Pause pause(housekeeping);
    detachLinkBus();
}

// --- settings helpers -------------------------------------------------------------------

int PluginProcessor::setFocusedLayer(int layer)
{
    const int previous = engineFocusedLayer.load();
    int value = 0;
    if (layer >= 0)
        value = std::min(layer, std::max(0, visibleLayers.load() - 1));
    engineFocusedLayer.exchange(value);
    focusedLayer.exchange(value);
    return previous;
}

int PluginProcessor::setVisibleLayers(int count)
{
    const int previousFocus = engineFocusedLayer.load();
    const int visible = count <= 0 ? 1 : std::min(count, kNumLayers);
    visibleLayers.exchange(visible);
    if (engineFocusedLayer.load() > visible - 1)
    {
        engineFocusedLayer.exchange(visible - 1);
        focusedLayer.exchange(visible - 1);
    }
    return previousFocus;
}

double PluginProcessor::loopLengthBeats() const
{
    const int idx = loopLengthIdx.load();
    if (idx < 0 || idx > 7)
        return 0.0;
    const double amount = kLoopLengthAmount[idx];
    return kLoopLengthInBars[idx] ? amount * beatsPerBar : amount;
}

double PluginProcessor::gridBeats(int noteIndex, int feelIndex)
{
    if (noteIndex < 0 || noteIndex > 5)
        return 0.0;
    return kNoteLengthBeats[noteIndex] * kFeelFactor[juce::jlimit(0, 2, feelIndex)];
}

double PluginProcessor::launchGridBeats() const
{
    return launchQuantPower.load() ? gridBeats(launchQuantNote.load(), launchQuantFeel.load()) : 0.0;
}

double PluginProcessor::inputGridBeats() const
{
    return inputQuantPower.load() ? gridBeats(inputQuantNote.load(), inputQuantFeel.load()) : 0.0;
}

double PluginProcessor::currentSampleRate() const
{
    return usableSampleRate(getSampleRate());
}

// --- table access --------------------------------------------------------------------

KeyClip& PluginProcessor::clipFor(int key, int layer)
{
    if (layer >= 1 && layer <= 3)
        return upperClips[(size_t) layer - 1][(size_t) key];
    return clips[(size_t) key];
}

const KeyClip& PluginProcessor::clipFor(int key, int layer) const
{
    if (layer >= 1 && layer <= 3)
        return upperClips[(size_t) layer - 1][(size_t) key];
    return clips[(size_t) key];
}

KeyPlayState& PluginProcessor::playerFor(int key, int layer)
{
    if (layer >= 1 && layer <= 3)
        return upperLayers[(size_t) layer - 1].players[(size_t) key];
    return players[(size_t) key];
}

const KeyPlayState& PluginProcessor::playerFor(int key, int layer) const
{
    if (layer >= 1 && layer <= 3)
        return upperLayers[(size_t) layer - 1].players[(size_t) key];
    return players[(size_t) key];
}

TailList& PluginProcessor::tailsFor(int layer)
{
    if (layer >= 1 && layer <= 3)
        return upperLayers[(size_t) layer - 1].tails;
    return tails;
}

void PluginProcessor::markClipChanged(int key, int layer)
{
    if (!isValidKey(key))
        return;
    ++clipChangeCounts[(size_t) (layer >= 1 && layer <= 3 ? layer : 0)][(size_t) key];
    ++clipChanges;
}

void PluginProcessor::markAllClipsChanged()
{
    for (auto& layer : clipChangeCounts)
        for (auto& count : layer)
            ++count;
    ++clipChanges;
}

bool PluginProcessor::hasContent(int key) const
{
    return !clips[(size_t) key].events.empty() || hasAudio(keyAudio[(size_t) key]);
}

bool PluginProcessor::holdsPlayableClip(int key, int layer) const
{
    if (isModifierKey(key) && layer == engineFocusedLayer.load())
        return false;
    return !clipFor(key, layer).events.empty();
}

// The framework's factory: the VST3 client owns what this returns.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PluginProcessor();
}
