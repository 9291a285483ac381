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

    instance->releaseResources();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
