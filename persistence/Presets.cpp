// Preset files (".sketch"): the folder, listing, saving and loading. A preset
// holds the same document body as the host state; loading one is a single
// undoable step.

#include "ClipXml.h"
#include "Folders.h"
#include "PluginProcessor.h"
#include "XmlValues.h"

#include <chrono>
#include <thread>

namespace
{
constexpr const char* kPresetRoot = "MotifKeeperSketch";
constexpr int kPresetVersion = 3;
constexpr const char* kExtension = ".sketch";
constexpr int kExtensionLength = 7;
constexpr const char* kUserFolder = "User Presets";
constexpr const char* kUserPrefix = "User Presets/";
constexpr int kUserPrefixLength = 13;

juce::File userPresetsFolder()
{
    return PluginProcessor::getPresetsFolder().getChildFile(kUserFolder);
}

// A preset's name: its path below `base` without the extension, with "/"
// between folders.
juce::String presetName(const juce::File& file, const juce::File& base)
{
    return file.getRelativePathFrom(base)
        .dropLastCharacters(kExtensionLength)
        .replace(juce::File::getSeparatorString(), "/");
}

// A name reaches outside the preset folder when it is absolute or climbs
// out of a folder with "..".
bool staysInPresetFolder(const juce::String& name)
{
    const bool driveLetter = name.length() >= 2 && name[1] == ':';
    if (name.startsWithChar('/') || name.startsWithChar('\\') || driveLetter)
        return false;
    juce::StringArray parts;
    parts.addTokens(name, "/\\", "");
    return !parts.contains("..");
}

juce::Array<juce::File> presetFilesIn(const juce::File& folder)
{
    return folder.findChildFiles(juce::File::findFiles, true, juce::String("*") + kExtension, juce::File::FollowSymlinks::noCycles);
}
}

juce::File PluginProcessor::getPresetsFolder()
{
    return mk::platform::sharedDocumentsFolder()
        .getChildFile("Quillmarsh Sounds")
        .getChildFile("Motif Keeper")
        .getChildFile("Presets");
}

juce::StringArray PluginProcessor::listPresets()
{
    const auto presets = getPresetsFolder();
    const auto user = userPresetsFolder();
    juce::StringArray names;

    if (presets.isDirectory())
        for (const auto& file : presetFilesIn(presets))
            if (!file.isAChildOf(user))
                names.add(presetName(file, presets));

    if (!user.isDirectory())
        user.createDirectory();
    if (user.isDirectory())
        for (const auto& file : presetFilesIn(user))
            names.add(kUserPrefix + presetName(file, user));

    // Upper-case order; names that differ only in case keep a fixed order.
    std::sort(names.begin(), names.end(), [](const juce::String& a, const juce::String& b) {
        const int folded = a.compareIgnoreCase(b);
        return folded != 0 ? folded < 0 : a.compare(b) < 0;
    });
    return names;
}

juce::File PluginProcessor::presetFileFor(const juce::String& name)
{
    if (name.isEmpty() || !staysInPresetFolder(name))
        return {};
    const auto file = name.startsWith(kUserPrefix)
                        ? mk::platform::childFile(userPresetsFolder(), name.substring(kUserPrefixLength) + kExtension)
                        : mk::platform::childFile(getPresetsFolder(), name + kExtension);
    return file.isAChildOf(getPresetsFolder()) ? file : juce::File();
}

bool PluginProcessor::writePresetFile(const juce::File& file)
{
    const auto document = createStateDocument(kPresetRoot, kPresetVersion);
    return mk::xml::writeDocumentFile(*document, file);
}

bool PluginProcessor::saveUserPreset(const juce::String& name)
{
    // The legal name holds no separator, so it names a file right inside the
    // user folder ("A: Lead" saves as "A Lead", "/Pad" as "Pad"); only what
    // the rule leaves empty or a folder name is refused.
    const auto bare = name.startsWith(kUserPrefix) ? name.substring(kUserPrefixLength) : name;
    const auto legal = juce::File::createLegalFileName(bare.trim());
    if (legal.isEmpty() || legal == "." || legal == "..")
        return false;
    const auto user = userPresetsFolder();
    const auto file = mk::platform::childFile(user, legal + kExtension);
    if (file.getParentDirectory() != user || !writePresetFile(file))
        return false;

    {
        std::lock_guard<std::mutex> lock(processorMutex);
        currentPresetName = juce::String(kUserPrefix) + legal;
        currentPresetFile = file;
    }
    presetModified.exchange(false);
    return true;
}

bool PluginProcessor::loadPreset(const juce::String& name)
{
    const auto file = presetFileFor(name);
    if (!file.existsAsFile())
        return false;
    const auto root = mk::xml::parseDocumentFile(file);
    if (!applyPresetXml(root.get()))
        return false;

    {
        std::lock_guard<std::mutex> lock(processorMutex);
        currentPresetName = name;
        currentPresetFile = file;
    }
    presetModified.exchange(false);
    return true;
}

bool PluginProcessor::loadPresetFile(const juce::File& file)
{
    if (!file.existsAsFile())
        return false;
    const auto root = mk::xml::parseDocumentFile(file);
    if (!applyPresetXml(root.get()))
        return false;

    // Named after the bare file name, without its extension.
    const auto path = file.getFullPathName();
    const int start = path.lastIndexOf(juce::File::getSeparatorString()) + 1;
    const int dot = path.lastIndexOfChar('.');
    const auto name = start < dot ? path.substring(start, dot) : path.substring(start);
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        currentPresetName = name;
        currentPresetFile = file;
    }
    presetModified.exchange(false);
    return true;
}

bool PluginProcessor::applyPresetXml(const juce::XmlElement* root)
{
    if (root == nullptr || !mk::xml::hasTag(*root, kPresetRoot))
        return false;
    const auto settings = readDocumentSettings(*root);
    auto layers = std::make_unique<LoadedLayers>(readLayersXml(*root, false, audioBudget));
    // As a state load: no round of the housekeeping runs until it is installed.
    const Housekeeping::Pause pause(housekeeping);
    auto storage = std::make_unique<PreparedPlayStorage>();
    preparePlayStorageForLoad(*layers, true, *storage);
    auto kept = std::make_unique<KeptUpperLayers>();
    copyKeptUpperLayers(*layers, *kept);
    UndoEntry entry;
    entry.snapshot = std::make_unique<UndoSnapshot>();
    auto& snapshot = *entry.snapshot;

    {
        std::lock_guard<std::mutex> lock(processorMutex);
        captureSnapshotSettings(snapshot);
        applyDocumentSettings(settings);
        // The undo step takes the tables the preset replaced; an upper layer
        // that the preset lacks stays as it is and takes the copy made
        // before, with the keys changed since copied again.
        for (size_t l = 0; l < (size_t) kNumUpperLayers; ++l)
            if (kept->kept[l])
                for (size_t k = 0; k < (size_t) kNumKeys; ++k)
                    if (kept->changeCounts[l][k] != clipChangeCounts[l + 1][k])
                        kept->clips[l][k] = upperClips[l][k];
        installLayers(*layers, true, snapshot.onsets);
        std::swap(snapshot.clips, layers->clips);
        std::swap(snapshot.audio, layers->audio);
        for (size_t l = 0; l < (size_t) kNumUpperLayers; ++l)
            std::swap(snapshot.upperClips[l], layers->hasUpper[l] ? layers->upperClips[l] : kept->clips[l]);
        pushUndoEntry(std::move(entry));
        keepHistoryAudioWithinBudget();
        resetPlaybackForLoad(*storage);
        applyDocumentKeysnap(settings);
    }
    // The replaced tables and storage are freed by the housekeeping, which
    // makes the onsets of the loaded audio.
    freeLater(std::move(layers));
    freeLater(std::move(storage));
    freeLater(std::move(kept));
    return true;
}

void PluginProcessor::copyKeptUpperLayers(const LoadedLayers& layers, KeptUpperLayers& kept)
{
    // As a save copies, a few keys at a time with a pause between.
    constexpr int kKeysPerStep = 4;
    for (size_t l = 0; l < (size_t) kNumUpperLayers; ++l)
    {
        kept.kept[l] = !layers.hasUpper[l];
        if (!kept.kept[l])
            continue;
        for (int first = 0; first < kNumKeys; first += kKeysPerStep)
        {
            {
                std::lock_guard<std::mutex> lock(processorMutex);
                for (int key = first; key < std::min(first + kKeysPerStep, kNumKeys); ++key)
                {
                    const auto k = (size_t) key;
                    kept.clips[l][k] = upperClips[l][k];
                    kept.changeCounts[l][k] = clipChangeCounts[l + 1][k];
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
}

bool PluginProcessor::loadStartupPreset()
{
    return loadPreset("Init");
}
