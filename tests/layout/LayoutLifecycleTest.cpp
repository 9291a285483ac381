#include "DropdownMenu.h"
#include "FigmaElement.h"
#include "FigmaRenderer.h"
#include "LayoutFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
const char* lifecycleLayout = R"({"width": 400, "height": 300, "elements": [
  {"name": "background", "width": 400, "height": 300, "isBg": true,
   "visuals": {"bg": "#13202b", "radialGradient": {"cx": 0.5, "cy": 0.5, "ex": 1, "ey": 0.5,
     "stops": [{"pos": 0, "color": "#203040"}, {"pos": 1, "color": "#13202b"}]}}},
  {"name": "card", "x": 20, "y": 20, "width": 200, "height": 120, "imgFile": "card.png",
   "shadow": {"color": "#000000", "alpha": 0.4, "blur": 12, "offsetX": 0, "offsetY": 4, "spread": 2},
   "innerShadow": {"color": "#ffffff", "alpha": 0.2, "blur": 2, "offsetX": 0, "offsetY": 1},
   "children": [
     {"name": "toggle", "x": 10, "y": 10, "width": 20, "height": 20, "numFrames": 2, "imgFile": "strip.svg"},
     {"name": "label", "x": 40, "y": 10, "width": 100, "height": 20, "textContent": "LABEL",
      "text": {"fontSize": 12, "fontFamily": "DM Sans", "fontWeight": 700, "x": 0, "y": 2, "width": 100, "height": 14}}]},
  {"name": "glass", "x": 100, "y": 100, "width": 150, "height": 80, "backgroundBlur": 6,
   "visuals": {"bg": "#ffffff", "bgOpacity": 0.1, "radius": 6},
   "children": [{"name": "name_text_input", "x": 10, "y": 20, "width": 120, "height": 24, "textContent": "x"}]}
]})";

const char* stripSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="40">
  <rect width="20" height="20" fill="#f4b03c"/><rect y="20" width="20" height="20" fill="#64c8ff"/></svg>)";
}

TEST(LayoutLifecycle, LayoutIsBuiltShownAndTornDownAHundredTimes)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    FixtureAssets assets;
    assets.addText("figma-elements.json", lifecycleLayout);
    assets.addText("strip.svg", stripSvg);
    assets.addPng("card.png", solidImage(8, 8, juce::Colours::darkgrey));
    const auto savedStyle = DropdownMenu::style();

    for (int round = 0; round < 100; ++round)
    {
        FigmaRenderer renderer;
        assets.installIn(renderer);
        ASSERT_TRUE(renderer.load());
        juce::Component window;
        window.setSize(renderer.getDesignWidth(), renderer.getDesignHeight());
        window.addAndMakeVisible(renderer.root);
        window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        window.setVisible(true);

        // Paint (which posts the blur job), run it, paint again, and leave a
        // job pending for the teardown; open a menu and leave it open.
        window.createComponentSnapshot(window.getLocalBounds());
        runMessageLoop(2);
        ASSERT_TRUE(renderer.findElement("glass")->backgroundSnapshot.isValid());
        renderer.findElement("toggle")->toggled = true;
        renderer.findElement("toggle")->updateFrameFromState();
        renderer.findElement("glass")->setVisible(false);
        renderer.findElement("glass")->setVisible(true);
        window.createComponentSnapshot(window.getLocalBounds());

        std::vector<DropdownMenu::Item> items;
        addMenuItem(items, "One", 1, true);
        auto* menu = new DropdownMenu();
        menu->showForComponent(*renderer.findElement("card"), items, 1.0f, &window);

        DropdownMenu::dismissMenusOwnedBy(&window);
        window.removeFromDesktop();
    }
    runMessageLoop(20);
    EXPECT_EQ(DropdownMenu::liveMenuCount(), 0);
    DropdownMenu::style() = savedStyle;
}
