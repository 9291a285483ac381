// End-to-end: loads the built VST3 bundle through JUCE's VST3 hosting, as a
// host would, and checks what the host sees and that it plays.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace
{
class Vst3Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bundle = juce::File(MK_VST3_BUNDLE);
        ASSERT_TRUE(bundle.exists()) << bundle.getFullPathName();

        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, bundle.getFullPathName());
        ASSERT_EQ(found.size(), 1);
        description = *found[0];

        juce::String error;
        instance = format.createInstanceFromDescription(description, 44100.0, 512, error);
        ASSERT_NE(instance, nullptr) << error;
    }

    static juce::MidiBuffer runBlock(juce::AudioPluginInstance& p, const juce::MidiBuffer& input)
    {
        juce::AudioBuffer<float> audio(2, 512);
        audio.clear();
        juce::MidiBuffer midi(input);
        p.processBlock(audio, midi);
        return midi;
    }

    juce::File bundle;
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};
}

TEST_F(Vst3Host, DescribesItselfAsTheInstrument)
{
    EXPECT_EQ(description.name, "Motif Keeper");
    EXPECT_EQ(description.manufacturerName, "Quillmarsh Sounds");
    EXPECT_EQ(description.version, "0.2.1");
    EXPECT_TRUE(description.isInstrument);
    EXPECT_TRUE(description.category.contains("Instrument"));
    EXPECT_EQ(description.numInputChannels, 0);
    EXPECT_EQ(description.numOutputChannels, 2);
    EXPECT_TRUE(instance->acceptsMidi());
    EXPECT_TRUE(instance->producesMidi());
}

TEST_F(Vst3Host, PlaysAKeyAndRoundTripsState)
{
    instance->enableAllBuses();
    instance->setPlayConfigDetails(0, 2, 44100.0, 512);
    instance->prepareToPlay(44100.0, 512);

    // A key without a clip sounds its own note; the output carries it.
    juce::MidiBuffer in;
    in.addEvent(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 100), 10);
    const auto out = runBlock(*instance, in);
    bool sawNote = false;
    for (const auto meta : out)
        sawNote = sawNote || (meta.getMessage().isNoteOn() && meta.getMessage().getNoteNumber() == 64);
    EXPECT_TRUE(sawNote);

    juce::MidiBuffer release;
    release.addEvent(juce::MidiMessage::noteOff(1, 64), 0);
    runBlock(*instance, release);

    juce::MemoryBlock state;
    instance->getStateInformation(state);
    instance->setStateInformation(state.getData(), (int) state.getSize());
    juce::MemoryBlock again;
    instance->getStateInformation(again);
    EXPECT_EQ(state, again);

    // A state with clips on two layers goes in through the host and comes back
    // the same; the key then plays its clip.
    const auto ours = juce::parseXML(
        "<MotifKeeperState version=\"5\" launchQuantPower=\"0\" inputQuantPower=\"0\" visibleLayers=\"3\">"
        "<Keys><Key key=\"60\" bpm=\"120.0\"><E n=\"72\" v=\"100\" c=\"1\" on=\"1\" w=\"0.0\"/>"
        "<E n=\"72\" v=\"0\" c=\"1\" on=\"0\" w=\"500.0\"/></Key></Keys>"
        "<KeysUpper2><Key key=\"40\" bpm=\"90.5\" tail=\"250.0\"><E n=\"41\" v=\"64\" c=\"2\" on=\"1\" w=\"12.5\"/>"
        "</Key></KeysUpper2></MotifKeeperState>");
    ASSERT_NE(ours, nullptr);
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary(*ours, chunk);
    juce::XmlElement hostState("VST3PluginState"); // the hosting side's wrapper of the component state
    hostState.createNewChildElement("IComponent")->addTextElement(chunk.toBase64Encoding());
    juce::MemoryBlock withClips;
    juce::AudioProcessor::copyXmlToBinary(hostState, withClips);
    instance->setStateInformation(withClips.getData(), (int) withClips.getSize());

    juce::MemoryBlock back;
    instance->getStateInformation(back);
    const auto backHost = juce::AudioProcessor::getXmlFromBinary(back.getData(), (int) back.getSize());
    ASSERT_NE(backHost, nullptr);
    ASSERT_NE(backHost->getChildByName("IComponent"), nullptr);
    juce::MemoryBlock component;
    ASSERT_TRUE(component.fromBase64Encoding(backHost->getChildByName("IComponent")->getAllSubText()));
    const auto backState = juce::AudioProcessor::getXmlFromBinary(component.getData(), (int) component.getSize());
    ASSERT_NE(backState, nullptr);
    EXPECT_TRUE(backState->hasTagName("MotifKeeperState"));
    EXPECT_EQ(backState->getIntAttribute("visibleLayers"), 3);
    for (const char* layer : { "Keys", "KeysUpper2" })
    {
        ASSERT_NE(backState->getChildByName(layer), nullptr) << layer;
        EXPECT_TRUE(backState->getChildByName(layer)->isEquivalentTo(ours->getChildByName(layer), false)) << layer;
    }
    EXPECT_EQ(backState->getChildByName("KeysUpper1")->getNumChildElements(), 0);

    juce::MemoryBlock backAgain;
    instance->getStateInformation(backAgain);
    EXPECT_EQ(back, backAgain);

    juce::MidiBuffer press;
    press.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    bool sawClipNote = false;
    for (const auto meta : runBlock(*instance, press))
        sawClipNote = sawClipNote || (meta.getMessage().isNoteOn() && meta.getMessage().getNoteNumber() == 72);
    EXPECT_TRUE(sawClipNote);

    instance->releaseResources();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
