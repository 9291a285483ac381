// The host state chunk: the whole plug-in (settings, clips of all layers and
// per-key audio) as one XML document in the framework's binary wrapper.
// Encoding and decoding happen outside the lock; it is held only while the
// tables are copied out or installed.

#include "HostState.h"

#include "ClipXml.h"
#include "PluginProcessor.h"
#include "XmlValues.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>

namespace
{
constexpr const char* kStateRoot = "MotifKeeperState";
constexpr int kStateVersion = 5;
constexpr int kOldestReadableVersion = 4;
constexpr uint32_t kChunkMagic = 0x21324356; // "VC2!"
}

std::unique_ptr<juce::XmlElement> parseStateChunk(const void* data, int size)
{
    if (data == nullptr || size <= 8 || juce::ByteOrder::littleEndianInt(data) != kChunkMagic)
        return {};
    const auto declared = (int32_t) juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4));
    if (declared <= 0)
        return {};

    const auto* text = static_cast<const char*>(data) + 8;
    const auto available = std::min(size - 8, (int) declared);
    const auto length = (int) (std::find(text, text + available, '\0') - text);
    if (!juce::CharPointer_UTF8::isValidString(text, length))
        return {};
    return mk::xml::parseDocument(juce::String::fromUTF8(text, length));
}

bool isReadableState(const juce::XmlElement& root)
{
    return mk::xml::hasTag(root, kStateRoot) && root.hasAttribute("version")
        && mk::xml::readInt(root, "version", 0) >= kOldestReadableVersion;
}

std::unique_ptr<juce::XmlElement> PluginProcessor::createStateDocument(const juce::String& rootName, int version)
{
    auto root = std::make_unique<juce::XmlElement>(rootName);
    root->setAttribute("version", version);

    std::lock_guard<std::mutex> copyLock(stateCopyMutex);
    if (stateCopy == nullptr)
        stateCopy = std::make_unique<LoadedLayers>();
    DocumentSettings settings;
    copyTables(*stateCopy, settings);
    writeSettingsXml(*root, settings);
    writeLayersXml(*root, stateCopy->clips, stateCopy->audio, stateCopy->upperClips);
    // The copy keeps its lists for the next save, but no audio alive.
    stateCopy->audio.fill(nullptr);
    return root;
}

void PluginProcessor::copyTables(LoadedLayers& copy, DocumentSettings& settings)
{
    // A few keys at a time, so that the audio thread never waits long; the
    // lists of the copy keep their storage from save to save. Each key's
    // change counts are noted with its copy. Edits, undo and redo may change
    // keys between two steps, so a last short hold copies again the keys
    // whose counts moved, and takes the settings: the copy is then the state
    // of that one moment. When more keys moved than one step copies, they
    // are copied again a few at a time first.
    constexpr int kKeysPerStep = 4;
    constexpr int kPasses = 3;
    using Counts = std::array<uint32_t, kNumLayers>;
    std::array<Counts, kNumKeys> copiedCounts {};
    auto countsOf = [this](size_t k) {
        Counts counts;
        for (size_t l = 0; l < (size_t) kNumLayers; ++l)
            counts[l] = clipChangeCounts[l][k];
        return counts;
    };
    auto copyKey = [&](int key) {
        const auto k = (size_t) key;
        copy.clips[k] = clips[k];
        copy.audio[k] = keyAudio[k];
        for (size_t l = 0; l < (size_t) kNumUpperLayers; ++l)
            copy.upperClips[l][k] = upperClips[l][k];
        copiedCounts[k] = countsOf(k);
    };

    std::vector<int> pending((size_t) kNumKeys);
    std::iota(pending.begin(), pending.end(), 0);
    for (int pass = 0; pass < kPasses; ++pass)
    {
        for (size_t first = 0; first < pending.size(); first += kKeysPerStep)
        {
            {
                std::lock_guard<std::mutex> lock(processorMutex);
                for (size_t i = first; i < std::min(first + kKeysPerStep, pending.size()); ++i)
                    copyKey(pending[i]);
            }
            // A pause lets a waiting audio thread in before the next step
            // takes the lock again.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }

        std::lock_guard<std::mutex> lock(processorMutex);
        pending.clear();
        for (int key = 0; key < kNumKeys; ++key)
            if (countsOf((size_t) key) != copiedCounts[(size_t) key])
                pending.push_back(key);
        if (pending.size() <= (size_t) kKeysPerStep || pass == kPasses - 1)
        {
            // Edits that keep changing many keys are copied in this hold.
            for (const int key : pending)
                copyKey(key);
            settings = captureDocumentSettings();
            return;
        }
    }
}

void PluginProcessor::installLayers(LoadedLayers& layers, bool keepMissingUpper,
                                    std::array<KeyOnsetsRef, kNumKeys>& replacedOnsets)
{
    stopAudioVoices();
    std::swap(clips, layers.clips);
    std::swap(keyAudio, layers.audio);
    std::swap(keyOnsets, replacedOnsets);
    for (size_t l = 0; l < (size_t) kNumUpperLayers; ++l)
        if (layers.hasUpper[l] || !keepMissingUpper)
            std::swap(upperClips[l], layers.upperClips[l]);
    markAllClipsChanged();
}

void PluginProcessor::resetPlaybackForLoad(PreparedPlayStorage& storage)
{
    for (auto& p : players)
        p.reset();
    tails.clear();
    for (auto& layer : upperLayers)
        layer.resetKeepingStorage();
    baseStepIndex.fill(0);

    clearLayerBookkeeping();
    keyHeld.fill(false);
    installPreparedPlayStorage(storage);

    // The players were dropped without their note-offs: the next block sends
    // one for every note the output still counts as sounding.
    allNotesOffRequest.exchange(true);
}

void PluginProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const auto document = createStateDocument(kStateRoot, kStateVersion);
    copyXmlToBinary(*document, destData);
    housekeeping.request();
}

void PluginProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto root = parseStateChunk(data, sizeInBytes);
    if (root == nullptr || !isReadableState(*root))
        return;

    const auto settings = readDocumentSettings(*root);
    applyDocumentSettings(settings);
    auto layers = std::make_unique<LoadedLayers>(readLayersXml(*root, true, audioBudget));
    // A round of the housekeeping that runs ends first, and none runs until
    // the state is installed: the storage made for it stays what it was
    // made for.
    const Housekeeping::Pause pause(housekeeping);
    auto storage = std::make_unique<PreparedPlayStorage>();
    preparePlayStorageForLoad(*layers, false, *storage);

    auto oldHistories = std::make_unique<std::array<UndoHistory, 2>>();
    auto oldOnsets = std::make_unique<std::array<KeyOnsetsRef, kNumKeys>>();
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        installLayers(*layers, false, *oldOnsets);
        resetPlaybackForLoad(*storage);
        (*oldHistories)[0].swap(undoHistory);
        (*oldHistories)[1].swap(redoHistory);
        applyDocumentKeysnap(settings);
        presetModified.exchange(false);
    }
    // The replaced tables, histories and storage are freed by the
    // housekeeping, which makes the onsets of the loaded audio.
    freeLater(std::move(layers));
    freeLater(std::move(storage));
    freeLater(std::move(oldHistories));
    freeLater(std::move(oldOnsets));
}
