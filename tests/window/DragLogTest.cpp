// The drag log written from the framework's own file drags: the window's
// peer is handed drags as the window system hands them over.

#include "ExternalMidiDrop.h"
#include "TempFolders.h"
#include "WindowTesting.h"

#include <gtest/gtest.h>

namespace
{
// The messages of the log, without their times.
juce::StringArray loggedMessages()
{
    juce::StringArray messages;
    for (const auto& line : juce::StringArray::fromTokens(ExternalMidiDrop::logFile().loadFileAsString(), "\r\n", ""))
        if (line.isNotEmpty())
            messages.add(line.fromFirstOccurrenceOf("  ", false, false));
    return messages;
}
} // namespace

TEST(DragLogInAWindow, NamesTheWindowEachDragOnceAndEachDropWithItsPlaceAndWhetherItWasTaken)
{
    ASSERT_TRUE(ExternalMidiDrop::isLoggingEnabled()); // switched on for the window tests
    TempFolders folders;
    withEditor(
        [&](EngineDriver&, PluginEditor& editor) {
            RealInput input;
            EditorWindow window(editor, input);
            auto& peer = window.peer();
            editor.refreshTick();
            const auto clip = folders.temp().getChildFile("a.mid").getFullPathName();
            // A preset that loads (one that does not would put up a message).
            const auto preset = folders.temp().getChildFile("b.sketch").getFullPathName();
            ASSERT_TRUE(juce::File(preset).replaceWithText("<?xml version='1.0'?><MotifKeeperSketch version='3'/>"));
            auto keyInWindow = [&](int key) {
                auto* keyboard = editor.getKeyboard(0);
                return editor.getLocalPoint(keyboard, keyboard->getKeyRect(key)->getCentre()).roundToInt();
            };

            // Over a key of the keyboard (which takes the clip file), on to
            // the window's background (which takes the preset file: the same
            // drag), dropped there.
            juce::ComponentPeer::DragInfo drag;
            drag.files = { clip, preset };
            drag.position = keyInWindow(70);
            EXPECT_TRUE(peer.handleDragMove(drag));
            drag.position = { 1100, 80 };
            EXPECT_TRUE(peer.handleDragMove(drag));
            EXPECT_TRUE(peer.handleDragDrop(drag));
            settle();
            const auto firstDrop = drag.position;

            // A second drag, dropped on a key of the modifier zone, which
            // takes nothing.
            drag.position = keyInWindow(50);
            EXPECT_TRUE(peer.handleDragMove(drag));
            EXPECT_TRUE(peer.handleDragDrop(drag));
            settle();

            const auto windowId = "0x" + juce::String::toHexString((juce::pointer_sized_int) editor.getWindowHandle());
            const auto names = "[" + clip + ", " + preset + "]";
            auto place = [](juce::Point<int> p) { return "(" + juce::String(p.x) + "," + juce::String(p.y) + ")"; };
            const juce::StringArray expected { "INSTALLED drop target on hwnd=" + windowId,
                                               "DragEnter  names=" + names,
                                               "Drop  files=" + names + "  peerPos=" + place(firstDrop) + "  consumed=1",
                                               "DragEnter  names=" + names,
                                               "Drop  files=" + names + "  peerPos=" + place(drag.position) + "  consumed=0" };
            EXPECT_EQ(loggedMessages(), expected);
        },
        1);
}
