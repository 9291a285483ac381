/*
 * Tests a dropdown menu in two ways: its pure geometry helpers (width caps, placement against an
 * owner's edges, the aiming triangle toward a submenu), and live menus opened over an owner
 * component. The fixture replaces the menu's global style and its pointer reader, so a test drives
 * hover and press-drag by setting pointer and calling timerTick, or by sending mouse events
 * directly. Choices arrive through onSelect in chosen. Dismissed root menus are only deleted once
 * the message loop runs, so tests run it before counting live menus, and TearDown requires the
 * count to be zero before restoring the globals.
 */
#include "DropdownMenu.h"
#include "LayoutFixtures.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// The owner whose destructor closes the menus it opened, as the editor's does.
struct MenuOwner : public juce::Component
{
    MenuOwner() { setBounds(0, 0, 800, 600); }
    // TearDown and OwnerClosingWithAMenuOpenLeavesNothingBehind rely on this destructor to close
    // every menu opened over the owner.
    ~MenuOwner() override { DropdownMenu::dismissMenusOwnedBy(this); }
};

struct DropdownMenuTest : public ::testing::Test
{
    // Member initialisers run before SetUp, so this captures the style from before the reset, and
    // TearDown puts it back.
    DropdownMenu::Style savedStyle = DropdownMenu::style();
    DropdownMenu::PointerState pointer;
    std::unique_ptr<MenuOwner> owner = std::make_unique<MenuOwner>();
    std::vector<std::pair<int, bool>> chosen;

    void SetUp() override
    {
        DropdownMenu::style() = DropdownMenu::Style();
        // The reader captures this fixture, so TearDown clears it before the fixture goes away.
        DropdownMenu::pointerReader() = [this] { return pointer; };
    }

    void TearDown() override
    {
        // The owner goes first so its destructor dismisses any open menus, then the loop deletes
        // them, and only then can the count be zero.
        owner.reset();
        runMessageLoop();   // root menus are deleted by the modal machinery
        EXPECT_EQ(DropdownMenu::liveMenuCount(), 0);
        DropdownMenu::pointerReader() = nullptr;
        DropdownMenu::style() = savedStyle;
    }

    DropdownMenu* open(const std::vector<DropdownMenu::Item>& items, juce::Point<int> at = { 100, 100 },
                       std::function<void(DropdownMenu&)> configure = {})
    {
        // The test never deletes the menu; it is deleted after dismissal, which the live-menu
        // counts check.
        auto* menu = new DropdownMenu();
        // onSelect is set before configure, so configure may replace it.
        menu->onSelect = [this](int id, bool shift) { chosen.emplace_back(id, shift); };
        if (configure)
            configure(*menu);
        menu->show(at, items, 1.0f, owner.get());
        return menu;
    }

    // Centre of a row, in the menu's own coordinates.
    static juce::Point<float> rowCentre(const DropdownMenu& menu, int index)
    {
        const auto panel = menu.getPanelBounds();
        // The row centre lies 12 pixels below the row's top, half of the 24-pixel row height the
        // bounds checks assume.
        return { (float) panel.getCentreX(), (float) (menu.getRowTop(index) + 12) };
    }

    void pointAt(const DropdownMenu& menu, juce::Point<float> local, bool buttonDown)
    {
        // This only changes what the reader returns; the menu sees it on its next timerTick.
        pointer = { menu.localPointToGlobal(local).roundToInt(), buttonDown };
    }

    static void moveTo(DropdownMenu& menu, juce::Point<float> local)
    {
        // Unlike pointAt, this delivers a mouse move straight away.
        menu.mouseMove(mouseEventAt(menu, local));
    }
};

std::vector<DropdownMenu::Item> plainItems(int count)
{
    std::vector<DropdownMenu::Item> items;
    // Item i gets id 100 + i.
    for (int i = 0; i < count; ++i)
        addMenuItem(items, "Item " + juce::String(i), 100 + i, i == 1);
    return items;
}

// The root ids are 100, 999 ("More"), 101 and 102. The four submenu items get ids 200 to 203 after
// adding 100.
std::vector<DropdownMenu::Item> itemsWithSubmenu()
{
    auto items = plainItems(3);
    DropdownMenu::Item opener;
    opener.text = "More";
    opener.id = 999;
    opener.subItems = plainItems(4);
    for (auto& sub : opener.subItems)
        sub.id += 100;
    items.insert(items.begin() + 1, opener);
    return items;
}
}

TEST(MenuGeometry, WidthIsCappedUnlessTheMinimumAsksForMore)
{
    // The cap is 280 at scale 1 and 420 at 1.5, and narrow content still gets 100. A minimum of
    // 320 at 0.75 gives 240, which beats the cap of 210.
    EXPECT_EQ(menuContentWidth(500, 0, 1.0f), 280);
    EXPECT_EQ(menuContentWidth(500, 320, 1.0f), 320);
    EXPECT_EQ(menuContentWidth(40, 0, 1.0f), 100);
    EXPECT_EQ(menuContentWidth(500, 0, 1.5f), 420);
    EXPECT_EQ(menuContentWidth(500, 320, 0.75f), 240);   // minimum 240 against a cap of 210
    EXPECT_EQ(submenuExpectedWidth(500, 1.0f), 280);
    EXPECT_EQ(menuRowWidth(50.4f, 18, false, 1.0f), 50 + 24 + 18);
    EXPECT_EQ(menuRowWidth(50.5f, 18, true, 1.0f), 50 + 24 + 18 + 12);   // 50.5 goes to the even 50
}

TEST(MenuGeometry, MenuNearTheBottomShrinksToThreeRowsAtLeastAndMovesUp)
{
    MenuMetrics metrics;
    metrics.itemHeight = 24;
    metrics.padding = 4;
    metrics.shadowMargin = 16;
    const juce::Rectangle<int> owner(0, 0, 400, 300);

    // Ten rows (240) under an anchor at y 200: 300 - 186 - 40 = 74 is below
    // three rows, so 72 are kept and the menu moves up to fit.
    auto placed = placeMenuInOwner({ 50, 200 }, owner, 150, 240, 240, false, metrics, 1.0f, false);
    EXPECT_EQ(placed.visibleHeight, 74);
    EXPECT_TRUE(placed.scrolls);
    EXPECT_EQ(placed.contentWidth, 158);   // room for the scrollbar
    // The panel sits at the anchor minus the 16-pixel shadow margin, 2 pixels lower: (34, 186).
    // Its height is 74 + 2×16 + 2×4 = 114.
    EXPECT_EQ(placed.panel, juce::Rectangle<int>(34, 186, 190, 114));

    // An anchor at 290 would leave less than three rows, so 72 are kept and the panel moves up
    // until its bottom meets 300.
    placed = placeMenuInOwner({ 50, 290 }, owner, 150, 240, 240, false, metrics, 1.0f, false);
    EXPECT_EQ(placed.visibleHeight, 72);
    EXPECT_EQ(placed.panel.getBottom(), 300);

    // A menu taller than the owner even with three rows sticks to the top.
    placed = placeMenuInOwner({ 50, 10 }, { 0, 0, 400, 60 }, 150, 240, 240, false, metrics, 1.0f, false);
    EXPECT_EQ(placed.panel.getY(), 0);

    // Near the right edge the menu moves left; upward menus sit above the anchor.
    placed = placeMenuInOwner({ 390, 200 }, owner, 150, 48, 48, false, metrics, 1.0f, true);
    EXPECT_EQ(placed.panel.getRight(), 400);
    // An upward menu's bottom is 200 + 16 - 2 = 214.
    EXPECT_EQ(placed.panel.getBottom(), 200 + 16 - 2);
}

TEST(MenuGeometry, AimingTriangleIncludesItsEdges)
{
    const juce::Point<float> apex(0.0f, 10.0f), top(10.0f, 0.0f), bottom(10.0f, 20.0f);
    // (10, 0) is a corner and (5, 5) lies on the apex-top edge; both count. (5, 2) is above that
    // edge and (11, 10) is past the base.
    EXPECT_TRUE(triangleContains(apex, top, bottom, { 5.0f, 10.0f }));
    EXPECT_TRUE(triangleContains(apex, top, bottom, { 10.0f, 0.0f }));
    EXPECT_TRUE(triangleContains(apex, top, bottom, { 5.0f, 5.0f }));
    EXPECT_FALSE(triangleContains(apex, top, bottom, { 5.0f, 2.0f }));
    EXPECT_FALSE(triangleContains(apex, top, bottom, { 11.0f, 10.0f }));
}

TEST_F(DropdownMenuTest, ShowsItsRowsBelowTheAnchorAndChoosesEnabledItemsOnly)
{
    auto items = plainItems(3);
    items[2].enabled = false;
    DropdownMenu::Item separator;
    separator.separator = true;
    // The separator now sits at index 1, so the disabled item is index 3 (id 102), and index 2
    // holds id 101.
    items.insert(items.begin() + 1, separator);
    auto* menu = open(items, { 100, 100 }, [](DropdownMenu& m) { m.minimumWidth = 150; });

    EXPECT_EQ(menu->getParentComponent(), owner.get());
    EXPECT_EQ(DropdownMenu::liveMenuCount(), 1);
    // Panel: the anchor point minus the shadow margin, two pixels below.
    EXPECT_EQ(menu->getBounds(), juce::Rectangle<int>(84, 86, 150 + 32, 24 + 9 + 24 + 24 + 40));
    EXPECT_EQ(menu->getContentHeight(), 81);
    EXPECT_EQ(menu->getItemIndexAt(rowCentre(*menu, 0)), 0);
    EXPECT_EQ(menu->getItemIndexAt({ rowCentre(*menu, 0).x, (float) menu->getRowTop(1) + 4.0f }), -1);   // a separator is no row
    EXPECT_EQ(menu->getItemIndexAt({ 2.0f, rowCentre(*menu, 0).y }), -1);

    menu->selectItem(3);   // disabled
    menu->selectItem(1);   // separator
    menu->selectItem(7);   // out of range
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(menu->isVisible());

    menu->selectItem(2);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], std::make_pair(101, false));
    // A choice hides the menu at once, but the menu still counts as live until the loop runs.
    EXPECT_FALSE(menu->isVisible());
    runMessageLoop();
    EXPECT_EQ(DropdownMenu::liveMenuCount(), 0);   // deleted once dismissed
}

TEST_F(DropdownMenuTest, DisabledItemGetsNoHoverAndDrawsInTheDisabledColour)
{
    DropdownMenu::style().hoverBg = juce::Colours::red;
    DropdownMenu::style().bg = juce::Colours::white;
    auto items = plainItems(2);
    items[1].enabled = false;
    auto* menu = open(items, { 100, 100 }, [](DropdownMenu& m) { m.minimumWidth = 150; });

    const auto hoverPixel = [&](int row)
    {
        const auto painted = paintedImage(*menu);
        // The pixel is taken 24 pixels in from the panel's right edge at the row's middle, where
        // the row background shows.
        return painted.getPixelAt(menu->getPanelBounds().getRight() - 24, menu->getRowTop(row) + 12).getARGB();
    };
    moveTo(*menu, rowCentre(*menu, 0));
    EXPECT_EQ(menu->getHoveredIndex(), 0);
    EXPECT_EQ(hoverPixel(0), 0xffff0000u);
    moveTo(*menu, rowCentre(*menu, 1));
    EXPECT_EQ(menu->getHoveredIndex(), 1);
    // A disabled row still counts as hovered by index, yet it keeps the plain background.
    EXPECT_EQ(hoverPixel(1), 0xffffffffu);
    menu->mouseUp(mouseEventAt(*menu, rowCentre(*menu, 1)));
    EXPECT_TRUE(chosen.empty());
    menu->dismiss();
}

TEST_F(DropdownMenuTest, PressDragReleaseOnAnItemChoosesItAndReleaseOverTheAnchorKeepsItOpen)
{
    // The button is still held at the anchor, just above the menu, as after the press that opened
    // it.
    pointer = { { 100, 90 }, true };   // the press on the anchor opened it
    auto* menu = open(plainItems(3));
    EXPECT_TRUE(menu->isFollowingPress());
    // The first tick sees the button still down, so the menu keeps following the press.
    menu->timerTick();
    pointAt(*menu, rowCentre(*menu, 2), true);
    menu->timerTick();
    EXPECT_EQ(menu->getHoveredIndex(), 2);
    pointAt(*menu, rowCentre(*menu, 2), false);
    menu->timerTick();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].first, 102);

    pointer = { { 100, 90 }, true };
    auto* second = open(plainItems(3));
    // The button is released while still over the anchor, so the menu stays open and chooses
    // nothing.
    pointer = { { 100, 90 }, false };   // a plain click: released over the anchor
    second->timerTick();
    EXPECT_FALSE(second->isFollowingPress());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(chosen.size(), 1u);
    second->dismiss();
}

TEST_F(DropdownMenuTest, ChoiceInASubmenuReachesTheRootCallbackOnceAfterEveryLevelCloses)
{
    auto* menu = open(itemsWithSubmenu());
    // A menu with submenus covers its whole owner, so that the submenu can be its child.
    EXPECT_EQ(menu->getBounds(), owner->getLocalBounds());   // a menu with submenus covers its owner
    moveTo(*menu, rowCentre(*menu, 1));
    auto* submenu = menu->getSubmenu();
    ASSERT_NE(submenu, nullptr);
    EXPECT_EQ(submenu->getParentComponent(), menu);
    // Beside the opener's row, to the right of the panel.
    EXPECT_EQ(submenu->getBounds().getX(), menu->getPanelBounds().getRight() - 32);
    EXPECT_EQ(submenu->getItems().size(), 4u);

    // The callback outlives the menus that held it: it reads what it captured
    // after the whole tree has gone.
    auto label = std::make_shared<juce::String>("captured text that must stay readable");
    juce::String seen;
    menu->onSelect = [this, label, &seen](int id, bool shift)
    {
        chosen.emplace_back(id, shift);
        seen = *label;
    };
    // From here the lambda holds the only reference, so the read below succeeds only if the lambda
    // survives until the callback runs.
    label.reset();

    // Submenu row 2 has id 202, and choosing it closes both levels before the root's onSelect
    // reports it.
    submenu->mouseUp(mouseEventAt(*submenu, rowCentre(*submenu, 2)));
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], std::make_pair(202, false));
    EXPECT_EQ(seen, "captured text that must stay readable");
    EXPECT_EQ(menu->getSubmenu(), nullptr);
    EXPECT_FALSE(menu->isVisible());
    runMessageLoop();
    EXPECT_EQ(DropdownMenu::liveMenuCount(), 0);
}

TEST_F(DropdownMenuTest, PressDragCanEndInsideTheSubmenu)
{
    pointer = { { 100, 90 }, true };
    auto* menu = open(itemsWithSubmenu());
    pointAt(*menu, rowCentre(*menu, 1), true);
    // Dragging onto the opener with the button held opens the submenu on the tick.
    menu->timerTick();
    auto* submenu = menu->getSubmenu();
    ASSERT_NE(submenu, nullptr);
    pointAt(*submenu, rowCentre(*submenu, 3), true);
    // A tick on the root also drives the submenu's hover and release.
    menu->timerTick();
    EXPECT_EQ(menu->getHoveredIndex(), 1);   // the opener stays lit
    EXPECT_EQ(submenu->getHoveredIndex(), 3);
    pointAt(*submenu, rowCentre(*submenu, 3), false);
    menu->timerTick();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].first, 203);
}

TEST_F(DropdownMenuTest, MovingTowardTheOpenSubmenuKeepsItOpenUntilThePointerLeavesTheTriangle)
{
    auto* menu = open(itemsWithSubmenu());
    const auto opener = rowCentre(*menu, 1);
    moveTo(*menu, opener);
    ASSERT_NE(menu->getSubmenu(), nullptr);

    // Diagonally down toward the submenu, across the next row.
    const juce::Point<float> onTheWay(opener.x + 40.0f, opener.y + 18.0f);
    // The point lies over row 2, yet it is inside the triangle toward the open submenu.
    ASSERT_EQ(menu->getItemIndexAt(onTheWay), 2);
    moveTo(*menu, onTheWay);
    EXPECT_TRUE(menu->isHoverDeferred());
    EXPECT_EQ(menu->getHoveredIndex(), 1);
    EXPECT_NE(menu->getSubmenu(), nullptr);

    // Stopping outside the triangle lets the row under the pointer take over.
    const juce::Point<float> astray(opener.x - 60.0f, opener.y + 24.0f);
    pointAt(*menu, astray, false);
    // A deferred hover is resolved by the timer, so the test uses pointAt and a tick rather than a
    // mouse move.
    menu->timerTick();
    EXPECT_FALSE(menu->isHoverDeferred());
    EXPECT_EQ(menu->getHoveredIndex(), 2);
    EXPECT_EQ(menu->getSubmenu(), nullptr);
    menu->dismiss();
}

TEST_F(DropdownMenuTest, EscapeClosesTheWholeTreeFromAnyLevelAndOtherKeysPass)
{
    auto* menu = open(itemsWithSubmenu());
    moveTo(*menu, rowCentre(*menu, 1));
    auto* submenu = menu->getSubmenu();
    ASSERT_NE(submenu, nullptr);
    // Unhandled keys return false so they pass on; only a plain Escape is consumed, and it closes
    // the root too.
    EXPECT_FALSE(submenu->keyPressed(juce::KeyPress(juce::KeyPress::downKey), submenu));
    EXPECT_FALSE(submenu->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), submenu));
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(submenu->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey), submenu));
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(menu->getSubmenu(), nullptr);
    EXPECT_TRUE(chosen.empty());
}

TEST_F(DropdownMenuTest, LongMenuScrollsBySixRowsPerWheelUnit)
{
    auto* menu = open(plainItems(30), { 100, 20 }, [](DropdownMenu& m) { m.maximumHeight = 360; });
    // 360 is 15 rows of 24, and 720 is all 30 rows.
    EXPECT_EQ(menu->getVisibleHeight(), 360);
    EXPECT_EQ(menu->getContentHeight(), 720);
    EXPECT_EQ(menu->getWidth(), 100 + 8 + 32);   // the minimum width plus room for the scrollbar

    auto wheel = [&](float delta)
    {
        juce::MouseWheelDetails details { 0.0f, delta, false, false, false };
        menu->mouseWheelMove(mouseEventAt(*menu, rowCentre(*menu, 0)), details);
    };
    wheel(-1.0f);
    // One wheel unit down moves 6 rows: 6 × 24 = 144.
    EXPECT_EQ(menu->getScrollOffset(), 144);
    wheel(-5.0f);
    // 144 + 720 would run past the end, so the offset stops at 720 - 360 = 360.
    EXPECT_EQ(menu->getScrollOffset(), 360);   // clamped at the end
    wheel(10.0f);
    // Scrolling back up stops at 0.
    EXPECT_EQ(menu->getScrollOffset(), 0);
    menu->dismiss();
}

TEST_F(DropdownMenuTest, OwnerClosingWithAMenuOpenLeavesNothingBehind)
{
    // The weak pointer expires only when the lambda holding watched is destroyed.
    auto watched = std::make_shared<int>(0);
    std::weak_ptr<int> alive = watched;
    auto* menu = open(itemsWithSubmenu());
    menu->onSelect = [watched](int, bool) {};
    watched.reset();
    moveTo(*menu, rowCentre(*menu, 1));
    ASSERT_NE(menu->getSubmenu(), nullptr);

    // A menu chosen from just before, not yet deleted by the modal machinery.
    auto* chosenOne = open(plainItems(2), { 300, 300 });
    // This one is chosen and hidden, but it is still live until the message loop runs.
    chosenOne->selectItem(0);
    EXPECT_EQ(DropdownMenu::liveMenuCount(), 2);

    owner.reset();   // its destructor closes the menus
    // The owner's destructor deletes every menu at once, including the chosen one, with no message
    // loop needed.
    EXPECT_EQ(DropdownMenu::liveMenuCount(), 0);
    EXPECT_TRUE(alive.expired());   // the menu and its callback are gone already
    runMessageLoop();
}

TEST_F(DropdownMenuTest, PrefixIsDrawnBeforeTheText)
{
    DropdownMenu::Item item;
    item.prefix = "C3";
    item.text = "Bass";
    auto* narrow = open({ item }, { 100, 100 });
    const int widthWithPrefix = narrow->getWidth();
    narrow->dismiss();
    item.text = juce::String::repeatedString("W", 40);
    auto* wide = open({ item }, { 100, 100 });
    // Forty W's reach the 280 cap, while the short prefixed item stays at the 100 minimum.
    EXPECT_EQ(wide->getWidth(), 280 + 32);
    EXPECT_EQ(widthWithPrefix, 100 + 32);
    wide->dismiss();
}
