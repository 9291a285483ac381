/*
 * Opens and destroys the editor three times inside a host-like parent. Each time, a cascade fade
 * animation, an open menu, a queued async call and a pending repaint are all outstanding. It
 * checks that no menu outlives the editor and that the queued work then runs with nothing left to
 * touch.
 */
#include "CascadeOverlay.h"
#include "ClipBuilder.h"
#include "DropdownMenu.h"
#include "EditorTestSupport.h"
#include "EngineModes.h"

#include <gtest/gtest.h>

TEST(EditorLifecycle, ClosingWhileMenusTimersAndQueuedJobsArePendingLeavesNothingBehind)
{
    EngineDriver d;
    auto& p = d.processor();
    p.setVisibleLayers(2);
    p.keyboardInteraction = InteractionModes::kCascade;
    p.replaceKeys({ { 62, runOfNotes(60, 4, 100.0, 80.0) } }, {}, {}, 1);

    for (int round = 0; round < 3; ++round)
    {
        std::unique_ptr<PluginEditor> editor(dynamic_cast<PluginEditor*>(p.createEditor()));
        juce::Component window; // the host's window
        window.setSize(1200, 700);
        window.addAndMakeVisible(*editor);

        d.noteOn(d.now(), 62);
        d.runMs(20);
        editor->refreshTick();
        d.noteOff(d.now(), 62);
        d.runMs(500);
        editor->refreshTick(); // the link starts to fade: the overlay's timer runs
        EXPECT_TRUE(editor->getCascadeOverlay()->isAnimating());

        std::vector<DropdownMenu::Item> items;
        addMenuItem(items, "One", 1, false);
        (new DropdownMenu())->show({ 100, 100 }, items, 1.0f, editor.get());
        // The SafePointer turns null once the editor is deleted, so the queued call finds no
        // editor and does nothing.
        juce::Component::SafePointer<PluginEditor> safe(editor.get());
        juce::MessageManager::callAsync([safe] {
            if (auto* e = safe.getComponent())
                e->refreshTick();
        });
        editor->getKeyboard(1)->repaint();

        editor.reset();
        EXPECT_EQ(DropdownMenu::liveMenuCount(), 0);
        // Runs 60 ms of queued messages and timers after each destruction, before the next round.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    }
}
