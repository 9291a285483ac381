/*
 * Tests user presets end to end: the name is made legal when saving, the preset folder tree is
 * listed, presets load by name or from any file, names that leave the folder are refused,
 * temporary files of a save in progress are hidden, a load can be undone, and broken files are
 * turned away. The helpers find the preset folders through the processor, write raw preset XML,
 * and build a processor as a plug-in wrapper would. Each test that touches files holds a
 * TempFolders for its whole run. Whole-state comparisons go through documentText from the
 * fixtures.
 */
#include "EngineDriver.h"
#include "EngineModes.h"
#include "ImposedWriteFaults.h"
#include "PersistenceFixtures.h"
#include "TempFolders.h"

namespace
{
juce::File presets() { return PluginProcessor::getPresetsFolder(); }
juce::File userPresets() { return presets().getChildFile("User Presets"); }

void writeText(const juce::File& f, const juce::String& text)
{
    // An ASSERT inside a void helper only leaves the helper, so the calling test keeps running
    // after a failure here.
    ASSERT_TRUE(f.getParentDirectory().createDirectory());
    ASSERT_TRUE(f.replaceWithText(text));
}

// The body is pasted in unescaped, so a test can supply any children. The attributes default to
// version 3 alone.
juce::String presetText(const juce::String& body, const juce::String& attributes = "version='3'")
{
    return "<?xml version='1.0' encoding='UTF-8'?><MotifKeeperSketch " + attributes + ">" + body + "</MotifKeeperSketch>";
}

// A processor built as a plug-in wrapper builds it.
std::unique_ptr<PluginProcessor> makeWrapped()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    auto p = std::make_unique<PluginProcessor>();
    // The wrapper type is reset straight after construction, so later processors in the same test
    // are built as bare ones. The start-up test depends on this.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return p;
}
}

TEST(Presets, SavedListedAndLoadedWithEverything)
{
    TempFolders folders;
    PluginProcessor a;
    fillProcessor(a);
    a.presetModified = true;
    // A save clears presetModified and sets the current name, prefixed with the user folder.
    ASSERT_TRUE(a.saveUserPreset("Bass"));
    EXPECT_EQ(a.getCurrentPresetName(), "User Presets/Bass");
    EXPECT_FALSE(a.presetModified.load());
    const auto file = userPresets().getChildFile("Bass.sketch");
    ASSERT_TRUE(file.existsAsFile());
    EXPECT_TRUE(PluginProcessor::listPresets().contains("User Presets/Bass"));

    const auto text = file.loadFileAsString();
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE(text.contains("<MotifKeeperSketch version=\"3\" synthEnabled=\"0\""));
    // Layer 3's clip on key 99 is written under a numbered element.
    EXPECT_TRUE(text.contains("<KeysUpper3"));

    PluginProcessor b;
    b.presetModified = true;
    ASSERT_TRUE(b.loadPreset("User Presets/Bass"));
    // The document text covers clips and settings, and the audio samples are compared separately
    // with the 24-bit tolerance.
    EXPECT_EQ(documentText(b), documentText(a));
    expectSameSamples(ProcessorProbe::audio(b)[36]->audio, ProcessorProbe::audio(a)[36]->audio);
    EXPECT_EQ(b.getCurrentPresetName(), "User Presets/Bass");
    EXPECT_FALSE(b.presetModified.load());
    EXPECT_TRUE(b.allNotesOffRequest.load());

    // Written twice, the file is the same to the byte.
    const auto again = folders.root().getChildFile("again.sketch");
    ASSERT_TRUE(b.writePresetFile(again));
    // Two writes of the same state must give identical bytes, so the output has no varying
    // content.
    EXPECT_EQ(again.loadFileAsString(), text);
    EXPECT_EQ(b.getCurrentPresetName(), "User Presets/Bass"); // writing a file names nothing
}

TEST(Presets, SavingMakesTheNameALegalFileName)
{
    TempFolders folders;
    const juce::String longName = juce::String::repeatedString("x", 140);
    // Any folder prefix and any character from the listed set are removed, surrounding spaces are
    // trimmed, and names are cut to 128 characters. "User Presets/Bass" and "  Bass  " both become
    // Bass.sketch, so eight cases leave seven files.
    const std::vector<std::tuple<juce::String, juce::String>> cases = {
        { "User Presets/Bass", "Bass" },
        { "  Bass  ", "Bass" },
        { "a/b:c", "abc" },
        { "\"#@,;:<>*^|?\\/ok", "ok" },
        { longName, longName.substring(0, 128) },
        { "A: Lead", "A Lead" },
        { "1:2 Groove", "12 Groove" },
        { "/Pad", "Pad" },
    };
    for (const auto& [name, legal] : cases)
    {
        PluginProcessor p;
        ASSERT_TRUE(p.saveUserPreset(name)) << name;
        EXPECT_TRUE(userPresets().getChildFile(legal + ".sketch").existsAsFile()) << name;
        EXPECT_EQ(p.getCurrentPresetName(), "User Presets/" + legal) << name;
    }
    EXPECT_EQ(userPresets().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 7);

    // Nothing legal is left, or only a folder's name.
    PluginProcessor p;
    p.presetModified = true;
    // ".:." loses its colon and becomes "..", which is refused like any name that leaves nothing
    // or only a folder's name. A refusal leaves the file count, the modified flag and the empty
    // name as they were.
    for (const char* nothing : { "", "   ", "/:?", ".", "..", "User Presets/..", "/..", ".:." })
        EXPECT_FALSE(p.saveUserPreset(nothing)) << nothing;
    EXPECT_EQ(userPresets().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 7);
    EXPECT_TRUE(p.presetModified.load());
    EXPECT_EQ(p.getCurrentPresetName(), "");
}

TEST(Presets, ListingOrder)
{
    TempFolders folders;
    // Listing an empty preset folder creates the user subfolder as a side effect.
    EXPECT_TRUE(PluginProcessor::listPresets().isEmpty());
    EXPECT_TRUE(userPresets().isDirectory()); // created by listing

    for (const char* path : { "Keys/Rhodes.sketch", "Pads/Warm.sketch", "oboe.sketch", "Q.sketch", "readme.txt",
                              "Deep/er/Still.sketch", "notes.sketch.bak", "User Presets/Bass.sketch",
                              "User Presets/bass.sketch", "User Presets/sub/x.sketch", "_under.sketch" })
        writeText(presets().getChildFile(path), presetText(""));

    // Subfolders are listed at any depth, and only files ending in .sketch appear, shown without
    // the extension. Letters sort without regard to case, "Bass" comes before "bass", and "_under"
    // comes last.
    EXPECT_EQ(PluginProcessor::listPresets().joinIntoString("|"),
              "Deep/er/Still|Keys/Rhodes|oboe|Pads/Warm|Q|User Presets/Bass|User Presets/bass|User Presets/sub/x|_under");

    // Every listed name loads.
    PluginProcessor p;
    for (const auto& name : PluginProcessor::listPresets())
        EXPECT_TRUE(p.loadPreset(name)) << name;
    // A folder's name alone does not load, even though presets exist inside it.
    EXPECT_FALSE(p.loadPreset("Keys"));    // a folder
    EXPECT_FALSE(p.loadPreset("Missing"));
}

TEST(Presets, NamesBeginningWithATildeSaveListAndLoadLikeAnyOther)
{
    TempFolders folders;
    // Built as text: the framework would read a leading "~" as a home folder.
    const auto fileIn = [](const juce::File& folder, const juce::String& name) {
        return juce::File(folder.getFullPathName() + "/" + name + ".sketch");
    };
    writeText(fileIn(presets(), "~Warm"), presetText("<Keys><Key key='5'><E/></Key></Keys>"));
    writeText(fileIn(presets(), "Keys/~Soft"), presetText("<Keys><Key key='6'><E/></Key></Keys>"));

    PluginProcessor a;
    fillProcessor(a);
    for (const char* name : { "~Tilde", "~", "User Presets/~~x" })
    {
        ASSERT_TRUE(a.saveUserPreset(name)) << name;
        // Only the part after the last slash names the file, so "User Presets/~~x" saves as
        // ~~x.sketch in the user folder.
        EXPECT_EQ(a.getCurrentPresetFile(), fileIn(userPresets(), juce::String(name).fromLastOccurrenceOf("/", false, false))) << name;
    }
    EXPECT_EQ(PluginProcessor::listPresets().joinIntoString("|"), "Keys/~Soft|User Presets/~|User Presets/~Tilde|User Presets/~~x|~Warm");

    PluginProcessor b;
    for (const auto& name : PluginProcessor::listPresets())
        EXPECT_TRUE(b.loadPreset(name)) << name;
    // ~Warm is listed last, so it is the current preset once the loop ends, and its key 5 clip is
    // installed.
    EXPECT_EQ(b.getCurrentPresetName(), "~Warm");
    EXPECT_FALSE(ProcessorProbe::clip(b, 5, 0).empty());
    ASSERT_TRUE(b.loadPreset("User Presets/~Tilde"));
    EXPECT_EQ(documentText(b), documentText(a));
}

TEST(Presets, AListingNeverShowsTheFileOfASaveUnderWayNorOneAHostLeftBehind)
{
    TempFolders folders;
    PluginProcessor p;
    fillProcessor(p);
    ASSERT_TRUE(p.saveUserPreset("Bass"));

    // While each save's file is written in full and not yet in place.
    juce::StringArray listedDuringSaves;
    juce::File left;
    juce::MemoryBlock leftBytes;
    mk::platform::FileWriteFaults watch;
    // The hook runs once per save, after the temporary file is fully written and before it is
    // renamed. It records the listing and keeps the temporary file's path and bytes.
    watch.beforeRename = [&](const juce::File& temporary) {
        listedDuringSaves.add(PluginProcessor::listPresets().joinIntoString("|"));
        left = temporary;
        temporary.loadFileAsData(leftBytes);
    };
    {
        ImposedWriteFaults faults(watch);
        ASSERT_TRUE(p.saveUserPreset("Bass"));
        ASSERT_TRUE(p.saveUserPreset("Lead"));
        ASSERT_TRUE(p.writePresetFile(presets().getChildFile("Keys/Rhodes.sketch")));
    }
    // The third save writes into Keys outside the user folder. Its listing already shows Lead but
    // neither Rhodes nor any temporary file.
    EXPECT_EQ(listedDuringSaves.joinIntoString(", "), "User Presets/Bass, User Presets/Bass, User Presets/Bass|User Presets/Lead");

    // A host that died before the rename leaves the whole file under its
    // temporary name: still not a preset.
    ASSERT_FALSE(left.exists());
    // The temporary file's bytes are written back under its own name, and the listing still leaves
    // it out.
    ASSERT_TRUE(left.replaceWithData(leftBytes.getData(), leftBytes.getSize()));
    EXPECT_EQ(PluginProcessor::listPresets().joinIntoString("|"), "Keys/Rhodes|User Presets/Bass|User Presets/Lead");
}

TEST(Presets, WhatAPresetLoadInstallsDiffersFromAState)
{
    TempFolders folders;
    PluginProcessor p;
    fillProcessor(p);
    p.replaceKeys({ { 20, runOfNotes(20, 1, 10, 5) } }, {}, {}, 0);
    ASSERT_EQ(ProcessorProbe::undoHistory(p).size(), 1u);
    // A placeholder redo entry checks that a load clears the redo history.
    ProcessorProbe::redoHistory(p).push_back(UndoEntry {});

    // No "Keys", no "KeysUpper2"; an unnumbered "KeysUpper" is not read; the version is not looked at.
    writeText(presets().getChildFile("Partial.sketch"),
              presetText("<KeysUpper><Key key='5'><E/></Key></KeysUpper><KeysUpper1><Key key='7'><E/></Key></KeysUpper1>"
                         "<KeysUpper3/>",
                         "version='1' modOctaveBase='52' keySnapStart='40' keySnapScale='11'"));
    ASSERT_TRUE(p.loadPreset("Partial"));

    // With no "Keys" element, layer 0 is emptied, along with the base-key audio on key 36.
    for (int key = 0; key < kNumKeys; ++key)
        EXPECT_TRUE(ProcessorProbe::clip(p, key, 0).empty()) << key;                 // layer 0 emptied
    EXPECT_EQ(ProcessorProbe::audio(p)[36], nullptr);
    EXPECT_FALSE(ProcessorProbe::clip(p, 7, 1).empty());
    // Key 5 lives only under the unnumbered element, so it stays empty, and key 0, from the layer
    // before the load, is gone.
    EXPECT_TRUE(ProcessorProbe::clip(p, 5, 1).empty());
    EXPECT_TRUE(ProcessorProbe::clip(p, 0, 1).empty());                              // layer 1 replaced
    EXPECT_FALSE(ProcessorProbe::clip(p, 61, 2).empty());                            // layer 2 kept
    EXPECT_TRUE(ProcessorProbe::clip(p, 99, 3).empty());                             // layer 3 replaced by an empty one
    EXPECT_EQ(p.modOctaveBase.load(), 52);
    // The attribute text '11' gives the value 0b11, which is 3, not eleven.
    EXPECT_EQ(p.publishedKeySnapScale.load(), 0b11);
    EXPECT_EQ(ProcessorProbe::undoHistory(p).size(), 2u);                            // one snapshot pushed
    EXPECT_NE(ProcessorProbe::undoHistory(p).back().snapshot, nullptr);
    EXPECT_TRUE(ProcessorProbe::redoHistory(p).empty());
    EXPECT_EQ(p.getCurrentPresetName(), "Partial");
    EXPECT_TRUE(p.allNotesOffRequest.load());

    // Installing a document by itself leaves the name and the mark to the caller.
    p.presetModified = true;
    const auto root = juce::parseXML(presetText(""));
    // applyPresetXml installs the document but leaves the name and the modified mark unchanged.
    EXPECT_TRUE(p.applyPresetXml(root.get()));
    EXPECT_TRUE(p.presetModified.load());
    EXPECT_EQ(p.getCurrentPresetName(), "Partial");
}

TEST(Presets, UndoingALoadBringsEverythingBack)
{
    TempFolders folders;
    {
        PluginProcessor other;
        ProcessorProbe::setClip(other, 80, 0, runOfNotes(80, 2, 100, 50));
        other.triggerMode = TriggerModes::kGate;
        // The preset is saved by a separate processor, so the one under test has never held its
        // content.
        ASSERT_TRUE(other.saveUserPreset("Other"));
    }

    EngineDriver d;
    auto& p = d.processor();
    fillProcessor(p);
    ASSERT_TRUE(p.saveUserPreset("Before"));
    p.presetModified = true;
    const auto before = documentText(p);

    ASSERT_TRUE(p.loadPreset("User Presets/Other"));
    d.block();
    ASSERT_NE(documentText(p), before);

    // An undo or redo request takes effect only after the driver runs a block, so each check
    // follows d.block().
    p.requestUndoRedo(-1);
    d.block();
    EXPECT_EQ(documentText(p), before);
    // Undoing a load restores the previous name, file and modified flag as well as the document.
    EXPECT_EQ(p.getCurrentPresetName(), "User Presets/Before");
    EXPECT_EQ(p.getCurrentPresetFile(), userPresets().getChildFile("Before.sketch"));
    EXPECT_TRUE(p.presetModified.load());

    p.requestUndoRedo(1);
    d.block();
    EXPECT_EQ(p.getCurrentPresetName(), "User Presets/Other");
    EXPECT_FALSE(ProcessorProbe::clip(p, 80, 0).empty());
    EXPECT_EQ(p.triggerMode.load(), 0);
}

TEST(Presets, UndoingALoadThatKeptAnUpperLayerKeepsItAsItWas)
{
    EngineDriver d;
    auto& p = d.processor();
    fillProcessor(p);
    // This adds a clip on key 62 of layer 2 alongside key 61 from fillProcessor, so the check
    // covers a layer with two clips.
    p.replaceKeys({ { 62, runOfNotes(50, 5, 40, 20) } }, {}, {}, 2);
    const auto keptBefore = p.getKeyClip(62, 2);
    const auto replacedBefore = p.getKeyClip(0, 1);

    // No "KeysUpper2": layer 2 stays as it is.
    const auto root = juce::parseXML(presetText("<Keys><Key key='5'><E/></Key></Keys><KeysUpper1/><KeysUpper3/>"));
    ASSERT_TRUE(p.applyPresetXml(root.get()));
    ASSERT_TRUE(p.getKeyClip(0, 1).empty());
    ASSERT_EQ(p.getKeyClip(62, 2).events, keptBefore.events);

    p.requestUndoRedo(-1);
    d.block();
    EXPECT_EQ(p.getKeyClip(62, 2).events, keptBefore.events);
    // Key 61 came from fillProcessor, so undo restores the whole layer as it was, not just the
    // clip the test added.
    EXPECT_FALSE(p.getKeyClip(61, 2).empty());
    EXPECT_EQ(p.getKeyClip(0, 1).events, replacedBefore.events);

    p.requestUndoRedo(1);
    d.block();
    EXPECT_EQ(p.getKeyClip(62, 2).events, keptBefore.events);
    EXPECT_TRUE(p.getKeyClip(0, 1).empty());
}

TEST(Presets, AFileLoadedFromAnywhereIsNamedAfterTheFile)
{
    TempFolders folders;
    // The name is the file name without its last extension. A name with no extension, or one
    // starting with a dot, stays whole. A file inside a folder called User Presets elsewhere still
    // gets a bare name.
    const std::vector<std::pair<juce::String, juce::String>> cases = {
        { "elsewhere/Groove.Take.sketch", "Groove.Take" },
        { "documents/Quillmarsh Sounds/Motif Keeper/Presets/User Presets/Bass.sketch", "Bass" },
        { "some.folder/Plain", "Plain" },
        { "x/.hidden", ".hidden" },
    };
    PluginProcessor p;
    for (const auto& [path, name] : cases)
    {
        const auto file = folders.root().getChildFile(path);
        writeText(file, presetText("<Keys><Key key='3'><E/></Key></Keys>"));
        p.presetModified = true;
        ASSERT_TRUE(p.loadPresetFile(file)) << path;
        EXPECT_EQ(p.getCurrentPresetName(), name) << path;
        EXPECT_FALSE(p.presetModified.load());
        EXPECT_FALSE(ProcessorProbe::clip(p, 3, 0).empty());
    }
    EXPECT_FALSE(p.loadPresetFile(folders.root().getChildFile("missing.sketch")));
    // A missing file fails, and so does a folder.
    EXPECT_FALSE(p.loadPresetFile(folders.root()));
}

TEST(Presets, NamesThatLeaveThePresetFolderAreRefused)
{
    TempFolders folders;
    // A preset file just outside the preset folder, and one outside the
    // plug-in's folders altogether.
    writeText(presets().getParentDirectory().getChildFile("Outside.sketch"), presetText("<Keys><Key key='3'><E/></Key></Keys>"));
    writeText(folders.root().getChildFile("Far.sketch"), presetText("<Keys><Key key='3'><E/></Key></Keys>"));
    writeText(presets().getChildFile("Pads/Warm.sketch"), presetText("<Keys><Key key='5'><E/></Key></Keys>"));

    PluginProcessor p;
    const auto absolute = folders.root().getChildFile("Far").getFullPathName();
    // Parent steps, backslashes, absolute paths, drive letters and the empty name all resolve to
    // an empty File, and each load fails without changing the clip or the name.
    for (const juce::String& name : { juce::String("../Outside"), juce::String("User Presets/../../Outside"),
                                     juce::String("Pads/../../Outside"), juce::String("..\\Outside"), absolute,
                                     juce::String("C:/Far"), juce::String("") })
    {
        EXPECT_EQ(PluginProcessor::presetFileFor(name), juce::File()) << name;
        EXPECT_FALSE(p.loadPreset(name)) << name;
    }
    EXPECT_TRUE(ProcessorProbe::clip(p, 3, 0).empty());
    EXPECT_EQ(p.getCurrentPresetName(), "");

    // Saving loses their separators and writes right inside the user folder.
    const juce::File outside("/tmp/Escape.sketch");
    const bool outsideBefore = outside.exists();
    for (const juce::String& name : { juce::String("../Escape"), juce::String("/tmp/Escape"), juce::String("\\Escape"),
                                     juce::String("User Presets/../../Escape") })
        EXPECT_TRUE(p.saveUserPreset(name)) << name;
    // Only the separators are dropped, so the dots stay. "User Presets/../../Escape" loses its
    // prefix and both slashes and becomes "....Escape".
    for (const char* saved : { "..Escape", "tmpEscape", "Escape", "....Escape" })
        EXPECT_TRUE(userPresets().getChildFile(juce::String(saved) + ".sketch").existsAsFile()) << saved;
    EXPECT_EQ(p.getCurrentPresetName(), "User Presets/....Escape");
    EXPECT_EQ(userPresets().findChildFiles(juce::File::findFilesAndDirectories, true).size(), 4);
    EXPECT_EQ(folders.root().findChildFiles(juce::File::findFiles, true, "*.sketch").size(), 7)
        << "the three written above and the four saved";
    EXPECT_EQ(outside.exists(), outsideBefore);

    // Folders inside the preset folder, and dots inside a name, are fine.
    EXPECT_EQ(PluginProcessor::presetFileFor("Pads/Warm"), presets().getChildFile("Pads/Warm.sketch"));
    EXPECT_TRUE(p.loadPreset("Pads/Warm"));
    EXPECT_EQ(p.getCurrentPresetFile(), presets().getChildFile("Pads/Warm.sketch"));
    // Dots inside a name are kept when they are not a whole path segment.
    EXPECT_TRUE(p.saveUserPreset("Take..2"));
    EXPECT_TRUE(userPresets().getChildFile("Take..2.sketch").existsAsFile());
}

TEST(Presets, TheCurrentPresetFileIsWhereItWasLoadedOrSaved)
{
    TempFolders folders;
    PluginProcessor p;
    EXPECT_EQ(p.getCurrentPresetFile(), juce::File());
    // The surrounding spaces are trimmed, so the file is Bass.sketch.
    ASSERT_TRUE(p.saveUserPreset(" Bass "));
    EXPECT_EQ(p.getCurrentPresetFile(), userPresets().getChildFile("Bass.sketch"));

    // A dropped file keeps its real place although its name is bare.
    const auto dropped = folders.root().getChildFile("elsewhere/Bass.sketch");
    writeText(dropped, presetText(""));
    ASSERT_TRUE(p.loadPresetFile(dropped));
    EXPECT_EQ(p.getCurrentPresetName(), "Bass");
    EXPECT_EQ(p.getCurrentPresetFile(), dropped);
}

TEST(Presets, FilesThatAreNotPresetsChangeNothing)
{
    TempFolders folders;
    PluginProcessor p;
    fillProcessor(p);
    ASSERT_TRUE(p.saveUserPreset("Good"));
    p.presetModified = true;
    const auto before = documentText(p);
    const auto good = userPresets().getChildFile("Good.sketch").loadFileAsString();

    const auto deep = "<MotifKeeperSketch>" + juce::String::repeatedString("<Keys>", 100000);
    juce::String garbage;
    // A fixed seed makes the garbage the same on every run. 1 + nextInt(0x7e) gives characters
    // from 1 to 0x7e.
    juce::Random random(3);
    for (int i = 0; i < 3000; ++i)
        garbage << juce::String::charToString((juce::juce_wchar) (1 + random.nextInt(0x7e)));

    const std::vector<std::pair<const char*, juce::String>> cases = {
        { "empty", "" },
        { "truncated", good.substring(0, good.length() / 2) },
        { "garbage", garbage },
        { "wrong root", "<MotifKeeperState version='5'><Keys><Key key='1'><E/></Key></Keys></MotifKeeperState>" },
        { "nested beyond reason", deep },
        { "ends in a character reference", "<MotifKeeperSketch modOctaveBase='&#x3" },
    };
    for (const auto& [name, text] : cases)
    {
        const auto file = folders.root().getChildFile("bad.sketch");
        writeText(file, text);
        // Each text is tried both as a file and by name from the user folder. Both must fail and
        // leave the document, name, modified flag and empty undo history as they were.
        EXPECT_FALSE(p.loadPresetFile(file)) << name;
        writeText(userPresets().getChildFile("Bad.sketch"), text);
        EXPECT_FALSE(p.loadPreset("User Presets/Bad")) << name;
        EXPECT_EQ(documentText(p), before) << name;
        EXPECT_EQ(p.getCurrentPresetName(), "User Presets/Good") << name;
        EXPECT_TRUE(p.presetModified.load()) << name;
        EXPECT_TRUE(ProcessorProbe::undoHistory(p).empty()) << name;
    }
    EXPECT_FALSE(p.applyPresetXml(nullptr));
}

TEST(Presets, InitIsLoadedAtStartOnlyUnderAPluginWrapper)
{
    TempFolders folders;
    {
        // With no Init.sketch present, a wrapped processor names no preset and requests no
        // notes-off.
        auto none = makeWrapped();
        EXPECT_EQ(none->getCurrentPresetName(), "");
        EXPECT_FALSE(none->allNotesOffRequest.load());
    }

    writeText(presets().getChildFile("Init.sketch"),
              presetText("<Keys><Key key='60'><E n='72'/></Key></Keys>", "version='3' triggerMode='0'"));

    const auto wrapped = makeWrapped();
    EXPECT_EQ(wrapped->getCurrentPresetName(), "Init");
    EXPECT_FALSE(ProcessorProbe::clip(*wrapped, 60, 0).empty());
    EXPECT_EQ(wrapped->triggerMode.load(), 0);
    // The start-up load leaves the preset unmodified but asks for all notes off, as other loads
    // do.
    EXPECT_TRUE(ProcessorProbe::undoHistory(*wrapped).empty()); // the start-up preset cannot be undone
    EXPECT_FALSE(wrapped->presetModified.load());
    EXPECT_TRUE(wrapped->allNotesOffRequest.load());

    PluginProcessor bare; // built by a test, not by a wrapper
    EXPECT_EQ(bare.getCurrentPresetName(), "");
    EXPECT_TRUE(ProcessorProbe::clip(bare, 60, 0).empty());
    // A bare processor ignores Init.sketch, so its trigger mode stays at the default of 1.
    EXPECT_EQ(bare.triggerMode.load(), 1);
}
