/*
 * Tests the option lists behind the editor's dropdowns and modifier buttons. Each list is
 * flattened to text, id and tick. The mapping from a chosen id back to a stored value is checked,
 * including clamping at both ends. The capitalised texts and the drag-to-change amount are checked
 * against worked numbers. Item lists come from the menu functions, and tickedText reads which item
 * carries the tick.
 */
#include "ControlMenus.h"
#include "ModifierButtons.h"

#include "MenuItemsText.h"

#include <gtest/gtest.h>

namespace
{
// Compares only text, id and tick, so rows() can check the remaining item fields separately.
struct Row
{
    juce::String text;
    int id;
    bool ticked;
    bool operator==(const Row& o) const { return text == o.text && id == o.id && ticked == o.ticked; }
};

// Flattens a list to rows. It fails the calling test if any item is disabled, is a separator or
// has a submenu, since none of these lists use them.
std::vector<Row> rows(const std::vector<DropdownMenu::Item>& items)
{
    std::vector<Row> out;
    for (const auto& item : items)
    {
        EXPECT_TRUE(item.enabled);
        EXPECT_FALSE(item.separator);
        EXPECT_TRUE(item.subItems.empty());
        out.push_back({ item.text, item.id, item.ticked });
    }
    return out;
}

}

// Ids count from 1, and a stored value v ticks id v + 1: unit 1 ticks Dotted (id 2), and value 4
// ticks 1/16 (id 5). Loop length starts with Free at id 0, so 7 ticks 8 Bars at id 8. Velocity
// sources have no item for 0, so 3 ticks id 3.
TEST(ControlMenus, ListsCarryTheirLabelsAndIdsInOrder)
{
    EXPECT_EQ(rows(ControlMenus::quantiseUnitItems(1)),
              (std::vector<Row> { { "Straight", 1, false }, { "Dotted", 2, true }, { "Triplet", 3, false } }));
    EXPECT_EQ(rows(ControlMenus::quantiseValueItems(4)),
              (std::vector<Row> { { "1/1", 1, false }, { "1/2", 2, false }, { "1/4", 3, false }, { "1/8", 4, false },
                                  { "1/16", 5, true }, { "1/32", 6, false } }));
    EXPECT_EQ(rows(ControlMenus::loopLengthItems(7)),
              (std::vector<Row> { { "Free", 0, false }, { "1/8", 1, false }, { "1/4", 2, false }, { "1/2", 3, false },
                                  { "1 Bar", 4, false }, { "2 Bars", 5, false }, { "3 Bars", 6, false },
                                  { "4 Bars", 7, false }, { "8 Bars", 8, true } }));
    EXPECT_EQ(rows(ControlMenus::velocitySourceItems(3)),
              (std::vector<Row> { { "Velocity", 1, false }, { "Mod Wheel", 2, false }, { "Mono Aftertouch", 3, true },
                                  { "Poly Aftertouch", 4, false } }));
}

// A value with no item ticks nothing, and tickedText then gives an empty string. Loop lengths of
// -1 and below all tick Free.
TEST(ControlMenus, TheTickFollowsTheStoredValueAndOffValuesTickNothing)
{
    const struct
    {
        std::vector<DropdownMenu::Item> items;
        const char* ticked;
    } cases[] = {
        { ControlMenus::quantiseValueItems(-1), "" },         // no grid
        { ControlMenus::quantiseValueItems(0), "1/1" },
        { ControlMenus::quantiseUnitItems(0), "Straight" },
        { ControlMenus::loopLengthItems(-1), "Free" },        // no loop length set
        { ControlMenus::loopLengthItems(-5), "Free" },
        { ControlMenus::loopLengthItems(0), "1/8" },
        { ControlMenus::velocitySourceItems(0), "" },          // off has no item
        { ControlMenus::velocitySourceItems(1), "Velocity" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(tickedText(c.items), c.ticked);
}

// Ids outside a list clamp to its ends. Unit ids 0 and 9 give 0 and 2. A value id of 0 or below
// gives -1, and 99 gives 5. Loop id 12 gives 7. Velocity-source ids equal the stored value,
// clamped to 0..4.
TEST(ControlMenus, ChosenIdsStoreClampedValues)
{
    const struct
    {
        int (*map)(int);
        int id;
        int value;
    } cases[] = {
        { ControlMenus::quantiseUnitForId, 1, 0 },   { ControlMenus::quantiseUnitForId, 3, 2 },
        { ControlMenus::quantiseUnitForId, 0, 0 },   { ControlMenus::quantiseUnitForId, 9, 2 },
        { ControlMenus::quantiseValueForId, 5, 4 },  { ControlMenus::quantiseValueForId, 0, -1 },
        { ControlMenus::quantiseValueForId, -7, -1 }, { ControlMenus::quantiseValueForId, 99, 5 },
        { ControlMenus::loopLengthForId, 0, -1 },    { ControlMenus::loopLengthForId, 8, 7 },
        { ControlMenus::loopLengthForId, 12, 7 },    { ControlMenus::velocitySourceForId, 4, 4 },
        { ControlMenus::velocitySourceForId, 5, 4 }, { ControlMenus::velocitySourceForId, -1, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.map(c.id), c.value) << "id " << c.id;
}

// Unit texts clamp the same way the ids do. Out-of-range loop lengths (8) and velocity sources (0,
// 5) read OFF instead.
TEST(ControlMenus, TextsShowTheSettingsInCapitals)
{
    EXPECT_EQ(ControlMenus::quantiseValueText(-1), "FREE");
    EXPECT_EQ(ControlMenus::quantiseValueText(4), "1/16");
    EXPECT_EQ(ControlMenus::quantiseUnitText(2), "TRIPLET");
    EXPECT_EQ(ControlMenus::quantiseUnitText(7), "TRIPLET");   // clamped
    EXPECT_EQ(ControlMenus::quantiseUnitText(-3), "STRAIGHT");
    EXPECT_EQ(ControlMenus::loopLengthText(-1), "FREE");
    EXPECT_EQ(ControlMenus::loopLengthText(3), "1 BAR");
    EXPECT_EQ(ControlMenus::loopLengthText(7), "8 BARS");
    EXPECT_EQ(ControlMenus::loopLengthText(8), "OFF");
    EXPECT_EQ(ControlMenus::velocitySourceText(4), "POLY AFTERTOUCH");
    EXPECT_EQ(ControlMenus::velocitySourceText(0), "OFF");
    EXPECT_EQ(ControlMenus::velocitySourceText(5), "OFF");
    EXPECT_EQ(ControlMenus::percentText(-25), "-25%");
    EXPECT_EQ(ControlMenus::percentText(50), "50%");
}

// Dragging up (negative dy) raises the amount. In fine mode one pixel is worth 1/6, so -300 gives
// +50 and -150 gives +25. Coarse mode moves faster, with -3 giving +2. Both modes clamp to
// low..high. Fine steps of 3 and 9 pixels give -0.5 and -1.5, which round to even as 0 and -2.
TEST(ControlMenus, DraggedAmountsScaleRoundHalvesToEvenAndClamp)
{
    const struct
    {
        int start, dy;
        bool fine;
        int low, high, expected;
    } cases[] = {
        { 50, -300, false, 0, 100, 100 },   // upwards raises, clamped
        { 50, 300, false, 0, 100, 0 },
        { 50, -300, true, 0, 100, 100 },    // 1/6: exactly 50
        { 50, 300, true, 0, 100, 0 },
        { 0, -150, true, -100, 100, 25 },
        { 0, -150, false, -100, 100, 100 },
        { 0, 150, false, -100, 100, -100 },
        { 50, 3, true, 0, 100, 50 },        // 0.5 rounds to even: no change
        { 50, 9, true, 0, 100, 48 },        // 1.5 rounds to 2
        { 50, -3, false, 0, 100, 52 },
        { 50, 0, false, 0, 100, 50 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ControlMenus::draggedAmount(c.start, c.dy, c.fine, c.low, c.high), c.expected)
            << c.start << " dragged " << c.dy << (c.fine ? " fine" : "");
}

// Each table row names a modifier position. Rows are counted per position in a 12-slot array, so
// positions must lie in 0..11, and each must appear exactly once. Table order differs from
// position order: row 2 (undo) sits at position 1.
TEST(ModifierButtons, TableMatchesTheModifierPositionsAndOnlyInvertAndSpeedHaveMenus)
{
    const auto& table = ModifierButtons::table();
    juce::StringArray withMenus;
    std::array<int, 12> seen {};
    for (const auto& row : table)
    {
        ++seen[(size_t) row.position];
        if (row.optionsElement != nullptr)
            withMenus.add(juce::String(row.element) + ">" + row.optionsElement);
    }
    for (int count : seen)
        EXPECT_EQ(count, 1);
    EXPECT_EQ(withMenus.joinIntoString(","), "invert_down>invert_down_options,invert_up>invert_up_options,"
                                             "slow_down>slow_down_options,speed_up>speed_up_options");
    EXPECT_STREQ(table[2].element, "undo");
    EXPECT_EQ(table[2].position, 1);
    EXPECT_STREQ(table[11].element, "speed_up");
    EXPECT_EQ(table[11].direction, 1);
}

TEST(ModifierButtons, OptionMenusTickTheValueAndStoreClampedChoices)
{
    using ModifierButtons::OptionKind;
    // Speed has seven items, and value 4 ticks 2x speed. Item 6 (4x speed) maps back to the stored
    // value 6.
    const auto speed = ModifierButtons::optionItems(OptionKind::speed, 4);
    ASSERT_EQ(speed.size(), 7u);
    EXPECT_EQ(tickedText(speed), "2x speed");
    EXPECT_EQ(speed[6].text, "4x speed");
    EXPECT_EQ(ModifierButtons::optionValueForId(OptionKind::speed, speed[6].id), 6);

    // Transpose lists +24 down to -24: 49 items with 0 at index 24. The first item's id stores 24,
    // and an id of 80 clamps there too. Only transpose sets a maximum menu height here (320);
    // speed gives 0.
    const auto transpose = ModifierButtons::optionItems(OptionKind::transpose, -3);
    ASSERT_EQ(transpose.size(), 49u);
    EXPECT_EQ(transpose.front().text, "+24");
    EXPECT_EQ(transpose[24].text, "0");
    EXPECT_EQ(transpose.back().text, "-24");
    EXPECT_EQ(tickedText(transpose), "-3");
    EXPECT_EQ(ModifierButtons::optionValueForId(OptionKind::transpose, transpose.front().id), 24);
    EXPECT_EQ(ModifierButtons::optionMenuMaximumHeight(OptionKind::transpose), 320);
    EXPECT_EQ(ModifierButtons::optionMenuMaximumHeight(OptionKind::speed), 0);

    // Invert and repeat-rate lists also tick by value. OptionKind::none has no items. Out-of-range
    // ids clamp, so invert id 7 gives 1.
    EXPECT_EQ(tickedText(ModifierButtons::optionItems(OptionKind::invert, 1)), "Invert down");
    EXPECT_EQ(tickedText(ModifierButtons::optionItems(OptionKind::repeatRate, 3)), "1/16 triplet");
    EXPECT_TRUE(ModifierButtons::optionItems(OptionKind::none, 0).empty());

    EXPECT_EQ(ModifierButtons::optionValueForId(OptionKind::invert, 7), 1);
    EXPECT_EQ(ModifierButtons::optionValueForId(OptionKind::repeatRate, 0), 0);
    EXPECT_EQ(ModifierButtons::optionValueForId(OptionKind::transpose, 80), 24);
}
