// Settings as attributes of the state and preset roots, read and written
// through the host state chunk.

#include "PersistenceFixtures.h"

namespace
{
// Wraps the attribute text in a version-5 state root and loads it through the host state chunk. An
// empty string gives a root whose only attribute is the version, which the default test relies on.
void loadRoot(PluginProcessor& p, const juce::String& attributes)
{
    setState(p, chunkOf("<MotifKeeperState version='5' " + attributes + "/>"));
}
}

// The document comes from a freshly built processor, so it holds the written defaults in the
// writer's exact order.
TEST(SettingsXml, AttributesAreWrittenInTheirOrder)
{
    PluginProcessor p;
    const auto document = juce::parseXML(documentText(p));
    ASSERT_NE(document, nullptr);
    juce::StringArray names;
    for (int i = 0; i < document->getNumAttributes(); ++i)
        names.add(document->getAttributeName(i));
    // This string is the full write order. Adding, removing or moving an attribute in the writer
    // means changing it here too.
    EXPECT_EQ(names.joinIntoString(" "),
              "version synthEnabled modOctaveBase transpose1 transpose2 speed1Idx speed2Idx repeat1Rate "
              "repeat2Rate invert1Dir invert2Dir stepChordAware sliceOffsetMs inputQuantNote inputQuantFeel "
              "inputQuantAmount launchQuantNote launchQuantFeel inputQuantPower launchQuantPower loopEnabled "
              "loopLengthIdx keyboardInteraction cascadeEnabled triggerMode liveResample velModSource "
              "velControlPower velControlAmount monoMode legato focusedLayer visibleLayers layerDry0 layerDry1 "
              "layerDry2 layerDry3 layerKeysnap0 layerKeysnap1 layerKeysnap2 layerKeysnap3 keySnapStart "
              "keySnapEnd keySnapScale");
    // The defaults' text forms: the slice offset keeps one decimal, the scale is twelve
    // characters, and booleans are written as 1 or 0.
    EXPECT_EQ(document->getStringAttribute("sliceOffsetMs"), "0.0");
    EXPECT_EQ(document->getStringAttribute("keySnapScale"), "000000000000");
    EXPECT_EQ(document->getStringAttribute("stepChordAware"), "1");
}

TEST(SettingsXml, AnEmptyRootReadsAsTheDefaults)
{
    PluginProcessor p;
    // Filling the processor first means a setting that the load left alone would keep its filled
    // value. Each check below can then only pass because the load reset that setting.
    fillProcessor(p);
    loadRoot(p, "");

    EXPECT_FALSE(p.synthEnabled.load());
    EXPECT_EQ(p.modOctaveBase.load(), 48);
    // The published copies have to follow the loaded values, not keep the filled ones.
    EXPECT_EQ(p.publishedModOctaveBase.load(), 48);
    EXPECT_EQ(p.transpose1.load(), 0);
    EXPECT_EQ(p.speed2Idx.load(), 4);
    EXPECT_EQ(p.repeat1Rate.load(), 2);
    EXPECT_EQ(p.invert2Dir.load(), 1);
    EXPECT_EQ(p.inputQuantNote.load(), 4);
    EXPECT_EQ(p.launchQuantNote.load(), 4);
    EXPECT_TRUE(p.inputQuantPower.load());
    EXPECT_TRUE(p.launchQuantPower.load());
    EXPECT_EQ(p.inputQuantAmount.load(), 100);
    EXPECT_FALSE(p.loopEnabled.load());
    EXPECT_EQ(p.loopLengthIdx.load(), -1);
    EXPECT_EQ(p.keyboardInteraction.load(), 2);
    EXPECT_TRUE(p.cascadeEnabled.load());
    EXPECT_EQ(p.triggerMode.load(), 1);
    EXPECT_EQ(p.velModSource.load(), 1);
    EXPECT_TRUE(p.velControlPower.load());
    EXPECT_EQ(p.velControlAmount.load(), 50);
    EXPECT_FALSE(p.monoMode.load());
    EXPECT_FALSE(p.legato.load());
    EXPECT_EQ(p.visibleLayers.load(), 1);
    EXPECT_EQ(p.focusedLayer.load(), 0);
    EXPECT_EQ(p.engineFocusedLayer.load(), 0);
    for (size_t l = 0; l < 4; ++l)
    {
        EXPECT_FALSE(p.layerDry[l].load());
        EXPECT_TRUE(p.layerKeysnap[l].load());
    }
    // With no keySnapStart or keySnapEnd, the range falls back to 24..107.
    EXPECT_EQ(ProcessorProbe::keySnapRange(p), std::make_pair(24, 107));
    EXPECT_EQ(p.publishedKeySnapScale.load(), 0);
    EXPECT_TRUE(p.stepChordAware.load());
    EXPECT_EQ(p.sliceOffsetMs.load(), 0.0);
}

TEST(SettingsXml, ClampsAndFallbacksOfOlderDocuments)
{
    // Each case pairs the attribute text for one root with the checks it must pass after loading.
    struct Case
    {
        const char* attributes;
        std::function<void(PluginProcessor&)> check;
    };
    const std::vector<Case> cases = {
        { "inputQuantNote='-1'", [](PluginProcessor& p) {
              EXPECT_FALSE(p.inputQuantPower.load());
              EXPECT_EQ(p.inputQuantNote.load(), 4);
              EXPECT_TRUE(p.launchQuantPower.load());
          } },
        { "launchQuantNote='-1' launchQuantPower='1'", [](PluginProcessor& p) {
              EXPECT_TRUE(p.launchQuantPower.load());
              EXPECT_EQ(p.launchQuantNote.load(), 4);
          } },
        { "keyboardInteraction='7' cascadeEnabled='0'", [](PluginProcessor& p) {
              EXPECT_EQ(p.keyboardInteraction.load(), 2);
              EXPECT_TRUE(p.cascadeEnabled.load());
          } },
        { "keyboardInteraction='1'", [](PluginProcessor& p) {
              EXPECT_EQ(p.keyboardInteraction.load(), 1);
              EXPECT_FALSE(p.cascadeEnabled.load());
          } },
        { "cascadeEnabled='0'", [](PluginProcessor& p) {
              EXPECT_EQ(p.keyboardInteraction.load(), 1);
              EXPECT_FALSE(p.cascadeEnabled.load());
          } },
        { "velModSource='0'", [](PluginProcessor& p) {
              EXPECT_FALSE(p.velControlPower.load());
              EXPECT_EQ(p.velModSource.load(), 1);
          } },
        { "focusedLayer='3' visibleLayers='2'", [](PluginProcessor& p) {
              EXPECT_EQ(p.focusedLayer.load(), 1);
              EXPECT_EQ(p.engineFocusedLayer.load(), 1);
          } },
        { "visibleLayers='0' focusedLayer='-4'", [](PluginProcessor& p) {
              EXPECT_EQ(p.visibleLayers.load(), 1);
              EXPECT_EQ(p.focusedLayer.load(), 0);
          } },
        { "visibleLayers='99999999999' focusedLayer='3'", [](PluginProcessor& p) {
              EXPECT_EQ(p.visibleLayers.load(), 4);
              EXPECT_EQ(p.focusedLayer.load(), 3);
          } },
        { "synthEnabled='1'", [](PluginProcessor& p) { EXPECT_FALSE(p.synthEnabled.load()); } },
        { "modOctaveBase='120' transpose1='-30' transpose2='30' speed1Idx='9' repeat2Rate='-2' invert1Dir='5'",
          [](PluginProcessor& p) {
              EXPECT_EQ(p.modOctaveBase.load(), 116);
              EXPECT_EQ(p.publishedModOctaveBase.load(), 116);
              EXPECT_EQ(p.transpose1.load(), -24);
              EXPECT_EQ(p.transpose2.load(), 24);
              EXPECT_EQ(p.speed1Idx.load(), 6);
              EXPECT_EQ(p.repeat2Rate.load(), 0);
              EXPECT_EQ(p.invert1Dir.load(), 1);
          } },
        { "inputQuantAmount='-500' velControlAmount='101' loopLengthIdx='8' triggerMode='-1' inputQuantFeel='3'",
          [](PluginProcessor& p) {
              EXPECT_EQ(p.inputQuantAmount.load(), -100);
              EXPECT_EQ(p.velControlAmount.load(), 100);
              EXPECT_EQ(p.loopLengthIdx.load(), 7);
              EXPECT_EQ(p.triggerMode.load(), 0);
              EXPECT_EQ(p.inputQuantFeel.load(), 2);
          } },
        { "loopEnabled='true' monoMode='yes' legato=' 1' liveResample='on' layerDry2='T' layerKeysnap1='no'",
          [](PluginProcessor& p) {
              EXPECT_TRUE(p.loopEnabled.load());
              EXPECT_TRUE(p.monoMode.load());
              EXPECT_TRUE(p.legato.load());
              EXPECT_FALSE(p.liveResample.load());
              EXPECT_TRUE(p.layerDry[2].load());
              EXPECT_FALSE(p.layerKeysnap[1].load());
          } },
        { "sliceOffsetMs='nan'", [](PluginProcessor& p) { EXPECT_EQ(p.sliceOffsetMs.load(), 0.0); } },
        { "sliceOffsetMs='-inf'", [](PluginProcessor& p) { EXPECT_EQ(p.sliceOffsetMs.load(), 0.0); } },
        { "sliceOffsetMs='-3.25'", [](PluginProcessor& p) { EXPECT_EQ(p.sliceOffsetMs.load(), -3.25); } },
        { "keySnapStart='100' keySnapEnd='30'", [](PluginProcessor& p) {
              EXPECT_EQ(ProcessorProbe::keySnapRange(p), std::make_pair(30, 100));
              EXPECT_EQ(p.publishedKeySnapStart.load(), 30);
              EXPECT_EQ(p.publishedKeySnapEnd.load(), 100);
          } },
        { "keySnapStart='0' keySnapEnd='500' keySnapScale='101'", [](PluginProcessor& p) {
              EXPECT_EQ(ProcessorProbe::keySnapRange(p), std::make_pair(24, 107));
              EXPECT_EQ(p.publishedKeySnapScale.load(), 0); // the full span holds no scale
          } },
        { "keySnapStart='40' keySnapScale='101'", [](PluginProcessor& p) {
              EXPECT_EQ(p.publishedKeySnapScale.load(), 0b101);
              EXPECT_EQ(ProcessorProbe::keySnapScale(p)[2], true);
          } },
        { "keySnapStart='40' keySnapScale='1x1y111111111111'", [](PluginProcessor& p) {
              EXPECT_EQ(p.publishedKeySnapScale.load(), 0b111111110101);
          } },
    };
    for (const auto& c : cases)
    {
        PluginProcessor p;
        // Seeding learned notes and clearing the request lets the final two checks prove that
        // every load empties the notes and asks for key detection.
        ProcessorProbe::learnedNotes(p) = { 60, 62 };
        p.keyDetectRequest = false;
        loadRoot(p, c.attributes);
        // Names the failing attribute text in any failure reported by the checks that follow.
        SCOPED_TRACE(c.attributes);
        c.check(p);
        EXPECT_TRUE(ProcessorProbe::learnedNotes(p).empty());
        EXPECT_TRUE(p.keyDetectRequest.load());
    }
}

// Saving, loading into a second processor and saving again must give the same text. The direct
// checks below also cover the engine copy of focus and the key-snap state.
TEST(SettingsXml, EverySettingRoundTrips)
{
    PluginProcessor a;
    fillProcessor(a);
    const auto saved = documentText(a);

    PluginProcessor b;
    setState(b, stateOf(a));
    EXPECT_EQ(documentText(b), saved);
    EXPECT_EQ(b.modOctaveBase.load(), 60);
    EXPECT_EQ(b.engineFocusedLayer.load(), 2);
    EXPECT_EQ(b.sliceOffsetMs.load(), -12.75);
    EXPECT_EQ(ProcessorProbe::keySnapRange(b), std::make_pair(30, 90));
    EXPECT_EQ(ProcessorProbe::keySnapScale(b), ProcessorProbe::keySnapScale(a));
}
