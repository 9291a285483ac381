#include "DropdownMenu.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "LayoutFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(LayoutLifecycle, LayoutIsBuiltShownAndTornDownAHundredTimes)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    const auto savedStyle = DropdownMenu::style();

    for (int round = 0; round < 100; ++round)
    {
        FigmaRenderer renderer;
        ASSERT_TRUE(renderer.load());
        juce::Component window;
        window.setSize(renderer.getDesignWidth(), renderer.getDesignHeight());
        window.addAndMakeVisible(renderer.root);
        window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        window.setVisible(true);

        // The whole window is painted in the first rounds only (a full paint
        // under the sanitizers takes seconds): paint, let the blur job run,
        // change a frame and renew the blur. Every round leaves a blur job
        // pending for the teardown and a menu open.
        auto* dialog = renderer.findElement("confirm_change_preset");
        ASSERT_NE(dialog, nullptr);
        if (round < 2)
        {
            window.createComponentSnapshot(window.getLocalBounds());
            runMessageLoop(10);
            ASSERT_TRUE(dialog->backgroundSnapshot.isValid());
            auto* toggle = renderer.findElement("legato");
            ASSERT_NE(toggle, nullptr);
            toggle->toggled = true;
            toggle->updateFrameFromState();
            dialog->setVisible(false);
            dialog->setVisible(true);
        }
        juce::Image small(juce::Image::ARGB, 4, 4, true);
        juce::Graphics g(small);
        dialog->paint(g);

        std::vector<DropdownMenu::Item> items;
        addMenuItem(items, "One", 1, true);
        auto* menu = new DropdownMenu();
        menu->showForComponent(*renderer.findElement("loop_length"), items, 1.0f, &window);

        DropdownMenu::dismissMenusOwnedBy(&window);
        window.removeFromDesktop();
    }
    runMessageLoop(20);
    EXPECT_EQ(DropdownMenu::liveMenuCount(), 0);
    DropdownMenu::style() = savedStyle;
}
