// The embedded layout document against the design's element table: every
// named element in document order with its parent, geometry, frames, image,
// background mark and text, and the 84 keys of each keyboard where the
// placement rule puts them.

#include "LayoutDocumentFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace layout_fixtures;

namespace
{
// One row of the design table: the element's name, its parent's name ("root" at top level), its
// position and size as written in the document, its frame count, image file, background mark, text
// content and whether that text is dynamic.
struct DesignElement
{
    const char* name;
    const char* parent;
    // Compared with EXPECT_DOUBLE_EQ, so fractional values such as 259.28 or 47.2 must match the
    // JSON value itself, not the rounded laid-out size.
    double x, y, width, height;
    // Expected result of frameCount, which gives 1 when the element has no numFrames property.
    int frames;
    // Compared with imgFile as a string. An empty entry therefore accepts a missing property,
    // because a void var converts to an empty string.
    const char* image;
    bool isBg;
    const char* text;
    // Compared with dynamicText cast to bool, so a missing property counts as false.
    bool dynamic;
};

// Short names keep each table row on one line; rows spell out false where a flag is off.
constexpr bool bg = true;
constexpr bool dyn = true;

// In document order; keyboard keys are checked separately.
const DesignElement designTable[] = {
    { "background", "root", 0, 0, 1200, 1084, 1, "background.png", bg, "MOTIF KEEPER", false },
    { "modifers_track", "root", 38, 1052, 1125, 6, 1, "", false, "", false },
    { "keysnap_handle_high", "root", 1013, 1047, 21, 15, 3, "keysnap_handle.svg", false, "", false },
    { "keysnap_handle_low", "root", 199, 1047, 21, 15, 3, "keysnap_handle.svg", false, "", false },
    { "move_modifiers", "root", 359, 1047, 159, 15, 3, "move_modifiers.svg", false, "", false },
    { "keyboard_4", "root", 38, 148, 1125, 201, 1, "", false, "", false },
    { "keyboard_3", "root", 38, 374, 1125, 201, 1, "", false, "", false },
    { "keyboard_2", "root", 38, 600, 1125, 201, 1, "", false, "", false },
    { "keyboard_1", "root", 38, 826, 1125, 201, 1, "", false, "", false },
    { "drag_modifiers_legend", "root", 743, 959, 259.28, 94, 1, "drag_modifiers_legend.png", bg, "Duplicate", false },
    { "paste_modifiers_hint", "root", 453, 959, 259.28, 94, 1, "paste_modifiers_hint.png", bg, "Paste Replace", false },
    { "options_section", "root", 0, 79, 1200, 47.2, 1, "options_section.png", bg, "", false },
    { "note_quantize_section", "options_section", 40.5, 1.1, 136, 45, 1, "note_quantize_section.png", bg, "", false },
    { "note_quantize_power", "note_quantize_section", 0, 1.5, 89, 9, 6, "note_quantize_power.svg", false, "NOTE QUANTIZE", false },
    { "note_quantize_amt", "note_quantize_section", 101, 0, 35, 12, 1, "", false, "100%", dyn },
    { "input_quantization_time_unit", "note_quantize_section", 0, 22, 80, 23, 6, "tempo_unit.svg", false, "STRAIGHT", dyn },
    { "input_quantization_time_value", "note_quantize_section", 85, 22, 45, 23, 6, "tempo_value.svg", false, "1/32", dyn },
    { "dynamics_section", "options_section", 196.5, 0.6, 133, 46, 1, "dynamics_section.png", bg, "", false },
    { "dynamics_power", "dynamics_section", 0, 1.5, 80, 9, 6, "dynamics_power.svg", false, "DYNAMICS", false },
    { "dynamics_control_amt", "dynamics_section", 97, 0, 35, 12, 1, "", false, "100%", dyn },
    { "dynamics_control", "dynamics_section", 0, 23, 133, 23, 6, "dynamics_control.svg", false, "MONO AFTERTOUCH", dyn },
    { "trigger_mode_section", "options_section", 378.5, 2.1, 164, 43, 1, "trigger_mode_section.png", bg, "CLIP TRIGGER MODE", false },
    { "gate", "trigger_mode_section", 0, 20, 41, 23, 6, "gate.svg", false, "GATE", false },
    { "one_shot", "trigger_mode_section", 46, 20, 64, 23, 6, "one_shot.svg", false, "ONE SHOT", false },
    { "latch", "trigger_mode_section", 115, 20, 47, 23, 6, "latch.svg", false, "LATCH", false },
    { "clip_launch_quantize_section", "options_section", 562.5, 2.1, 133, 43, 1, "clip_launch_quantize_section.png", bg, "", false },
    { "clip_launch_power", "clip_launch_quantize_section", 0, 0, 133, 9, 6, "clip_launch_power.svg", false, "CLIP LAUNCH QUANTIZE", false },
    { "clip_quantization_time_unit", "clip_launch_quantize_section", 0, 20, 80, 23, 6, "tempo_unit.svg", false, "STRAIGHT", dyn },
    { "clip_quantization_time_value", "clip_launch_quantize_section", 85, 20, 45, 23, 6, "tempo_value.svg", false, "1/32", dyn },
    { "loop_length_section", "options_section", 715.5, 2.1, 80, 43, 1, "loop_length_section.png", bg, "", false },
    { "loop_length_power", "loop_length_section", 0, 0, 80, 9, 6, "loop_length_power.svg", false, "LOOP LENGTH", false },
    { "loop_length", "loop_length_section", 0, 20, 65, 23, 6, "loop_length_menu.svg", false, "FREE", dyn },
    { "clip_polyphony_section", "options_section", 815.5, 2.1, 145, 43, 1, "clip_polyphony_section.png", bg, "CLIP POLYPHONY", false },
    { "legato", "clip_polyphony_section", 0, 20, 54, 23, 6, "legato.svg", false, "LEGATO", false },
    { "mono", "clip_polyphony_section", 59, 20, 47, 23, 6, "mono.svg", false, "MONO", false },
    { "poly", "clip_polyphony_section", 105, 20, 40, 23, 6, "poly.svg", false, "POLY", false },
    { "keyboard_interaction_section", "options_section", 1009.5, 0, 150, 47.2, 1, "keyboard_interaction_section.png", bg, "LAYER INTERACTION", false },
    { "remove_keyboard", "keyboard_interaction_section", 119, 0, 13.2, 13.2, 3, "remove_keyboard_minus.svg", false, "- ", false },
    { "add_keyboard", "keyboard_interaction_section", 136.2, 0, 13.2, 13.2, 3, "add_keyboard_plus.svg", false, "+", false },
    { "layer", "keyboard_interaction_section", 0, 24.2, 44, 23, 6, "no_layer.svg", false, "NONE", false },
    { "mix", "keyboard_interaction_section", 49, 24.2, 34, 23, 6, "mix.svg", false, "MIX", false },
    { "cascade", "keyboard_interaction_section", 88, 24.2, 62, 23, 6, "cascade.svg", false, "CASCADE", false },
    { "save_preset", "root", 771, 24, 18, 18, 3, "save_preset.svg", false, "", false },
    { "preset_browser", "root", 440, 16, 320, 34, 1, "", false, "My Awesome Sketch", dyn },
    { "inc_preset", "root", 730, 16, 30, 34, 6, "arrow_up.svg", false, "", false },
    { "dec_preset", "root", 440, 16, 30, 34, 6, "arrow_down.svg", false, "", false },
    { "title", "root", 22, 21, 242, 26, 1, "", false, "", false },
    { "resampling", "root", 824, 16, 83, 34, 6, "resample.svg", false, "RESAMPLING", false },
    { "confirm_change_preset", "root", 0, 0, 1200, 1079, 1, "confirm_change_preset.png", bg, "Save Changes?", false },
    { "yes_save_changes", "confirm_change_preset", 491, 133.5, 60, 30, 3, "yes_save_changes.svg", false, "YES", false },
    { "no_dont_save_changes", "confirm_change_preset", 570, 133.5, 60, 30, 3, "no_dont_save_changes.svg", false, "NO", false },
    { "cancel_loading_new_preset", "confirm_change_preset", 649, 133.5, 60, 30, 3, "cancel_loading_new_preset.svg", false, "CANCEL", false },
    { "save_preset_as_dialog", "root", 620, 23, 304, 224, 1, "save_preset_as_dialog.png", bg, "Save Sketch", false },
    { "save_preset_as_text_input", "save_preset_as_dialog", 66, 95.5, 174, 26, 1, "", false, "My awesome preset", dyn },
    { "cancel_kit", "save_preset_as_dialog", 69.5, 145.5, 60, 30, 3, "cancel_preset.svg", false, "CANCEL", false },
    { "save_kit", "save_preset_as_dialog", 176.5, 145.5, 60, 30, 3, "confirm_save_preset.svg", false, "SAVE", false },
};

// True for exactly keyboard_1 to keyboard_4. The case-sensitive wildcard accepts any single
// character after the underscore, and the last-character check narrows it to the digits 1 to 4, so
// keyboard_5 or keyboard_x fail.
bool isKeyboard(const juce::String& name)
{
    return name.matchesWildcard("keyboard_?", false) && name.getLastCharacter() >= '1' && name.getLastCharacter() <= '4';
}

// An element found by the walk, paired with the name of the element whose children array held it.
struct Found
{
    juce::var element;
    juce::String parent;
};

// Elements outside the keyboards, in document order.
std::vector<Found> namedElementsInOrder()
{
    std::vector<Found> found;
    // Kept in a std::function so the lambda can call itself. It records each element before its
    // children, the same pre-order the design table is written in.
    std::function<void(const juce::var&, const juce::String&)> walk = [&](const juce::var& elements,
                                                                          const juce::String& parent)
    {
        if (auto* array = elements.getArray())
            for (auto& element : *array)
            {
                found.push_back({ element, parent });
                // Keyboards are recorded but not entered, so their 84 key children each stay out
                // of this list; expectedKeys checks them instead.
                if (!isKeyboard(element["name"].toString()))
                    walk(element["children"], element["name"].toString());
            }
    };
    // Top-level elements get the parent name "root", matching the table's top-level rows.
    walk(layoutDocument()["elements"], "root");
    return found;
}

// What a keyboard's key children must be: note names c0..b6 in chromatic
// order, white keys in the lower row 23 apart, black keys in the upper row.
struct ExpectedKey
{
    juce::String name;
    int x, y;
    bool black;
};

// Builds the 84 keys (7 octaves × 12 pitches) of one keyboard in chromatic order. A white key sits
// at y 101 with x = 23 × its white index. A black key sits at y 0, shifted from the previous white
// key by 11 (C#, D#) or 12 (F#, G#, A#). For example, d0 is white index 1 at x 23, so dsharp0 is
// at 34; f0 at 69 gives fsharp0 at 81.
std::vector<ExpectedKey> expectedKeys(int keyboard)
{
    static const char* noteNames[] = { "c", "csharp", "d", "dsharp", "e", "f", "fsharp", "g", "gsharp", "a", "asharp", "b" };
    // Zero marks a white pitch and any other value is a black key's offset, so this one table also
    // gives the white/black pattern.
    static const int blackShift[] = { 0, 11, 0, 11, 0, 0, 12, 0, 12, 0, 12, 0 };
    std::vector<ExpectedKey> keys;
    // Runs across all octaves up to 49 white keys, so the last one, b6, lands at 23 × 48 = 1104.
    int whiteIndex = 0;
    // Each octave starts with white c, so a white key always comes before any black key and sets
    // this first.
    int lastWhiteX = 0;
    for (int octave = 0; octave < 7; ++octave)
        for (int pitch = 0; pitch < 12; ++pitch)
        {
            // The name joins note, octave and keyboard number; for example, F# in octave 3 of
            // keyboard 2 is fsharp3_2.
            auto name = juce::String(noteNames[pitch]) + juce::String(octave) + "_" + juce::String(keyboard);
            if (blackShift[pitch] != 0)
                keys.push_back({ name, lastWhiteX + blackShift[pitch], 0, true });
            else
            {
                lastWhiteX = 23 * whiteIndex++;
                keys.push_back({ name, lastWhiteX, 101, false });
            }
        }
    return keys;
}

// The height a text box makes an element need (the renderer grows the
// element to it): max(box height, font size rounded up) + a fifth of the
// font size rounded up + box y.
int heightNeededByText(const juce::var& element)
{
    // The text object's fontSize overrides the one in visuals; this is the same precedence the
    // font test below uses.
    auto text = element["text"];
    auto visuals = element["visuals"];
    double fontSize = 0;
    if (visuals.hasProperty("fontSize"))
        fontSize = visuals["fontSize"];
    if (text.hasProperty("fontSize"))
        fontSize = text["fontSize"];
    bool hasBox = text.hasProperty("x") && text.hasProperty("y") && text.hasProperty("width") && text.hasProperty("height");
    // Without a positive font size or a complete x/y/width/height box, nothing is needed. The
    // result is then 0, which any height passes.
    if (fontSize <= 0 || !hasBox)
        return 0;
    // The box height and y are truncated to int. For example, box height 10, y 2 and font size 12
    // give max(10, 12) + ceil(2.4) + 2 = 12 + 3 + 2 = 17.
    return juce::jmax((int) text["height"], (int) std::ceil(fontSize)) + (int) std::ceil(fontSize * 0.2) + (int) text["y"];
}
} // namespace

// Stops at once if the parsed document is not a JSON object, giving a message that names the file.
TEST(LayoutDocument, HasTheDesignSizeAndAnElementList)
{
    auto& document = layoutDocument();
    ASSERT_TRUE(document.isObject()) << "figma-elements.json is missing or not a JSON object";
    // The design size is 1200 × 1084, the same size the table's background row has.
    EXPECT_EQ((int) document["width"], 1200);
    EXPECT_EQ((int) document["height"], 1084);
    EXPECT_TRUE(document["elements"].isArray());
}

// The walk leaves out keyboard keys, so its count must equal the table's row count. An added or
// removed element fails the size check, and a reordered one fails the name check at its index.
TEST(LayoutDocument, NamedElementsMatchTheDesignTableInDocumentOrder)
{
    auto found = namedElementsInOrder();
    ASSERT_EQ(found.size(), std::size(designTable));
    for (size_t i = 0; i < found.size(); ++i)
    {
        const auto& design = designTable[i];
        const auto& element = found[i].element;
        // Tags every failure in this iteration with the design row's name.
        SCOPED_TRACE(design.name);
        EXPECT_EQ(element["name"].toString(), design.name);
        EXPECT_EQ(found[i].parent, design.parent);
        EXPECT_DOUBLE_EQ((double) element["x"], design.x);
        EXPECT_DOUBLE_EQ((double) element["y"], design.y);
        EXPECT_DOUBLE_EQ((double) element["width"], design.width);
        EXPECT_DOUBLE_EQ((double) element["height"], design.height);
        EXPECT_EQ(frameCount(element), design.frames);
        EXPECT_EQ(element["imgFile"].toString(), design.image);
        // A missing isBg reads as false, matching rows that have no background mark.
        EXPECT_EQ((bool) element["isBg"], design.isBg);
        EXPECT_EQ(element["textContent"].toString(), design.text);
        EXPECT_EQ((bool) element["dynamicText"], design.dynamic);
    }
}

TEST(LayoutDocument, EveryKeyboardHoldsItsEightyFourKeysWhereThePlacementRulePutsThem)
{
    // The four keyboards are collected by name; a missing one leaves fewer than four entries and
    // fails the size assertion.
    std::map<juce::String, juce::var> keyboards;
    for (auto& found : namedElementsInOrder())
        if (isKeyboard(found.element["name"].toString()))
            keyboards[found.element["name"].toString()] = found.element;
    ASSERT_EQ(keyboards.size(), 4u);

    for (int number = 1; number <= 4; ++number)
    {
        // A keyboard without a children array gives a null pointer here, which the next assertion
        // catches before any indexing.
        auto* children = keyboards["keyboard_" + juce::String(number)]["children"].getArray();
        ASSERT_NE(children, nullptr);
        auto expected = expectedKeys(number);
        // The child count is checked before the loop, so (*children)[i] never reads past the
        // array.
        ASSERT_EQ(children->size(), (int) expected.size());
        EXPECT_EQ(expected.size(), 84u);
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const auto& key = (*children)[(int) i];
            SCOPED_TRACE(expected[i].name.toStdString());
            EXPECT_EQ(key["name"].toString(), expected[i].name);
            EXPECT_EQ((int) key["x"], expected[i].x);
            EXPECT_EQ((int) key["y"], expected[i].y);
            // Every key is 21 × 100 with 2 frames, so black keys fill y 0 to 100 and white keys at
            // y 101 reach the keyboard's height of 201.
            EXPECT_EQ((int) key["width"], 21);
            EXPECT_EQ((int) key["height"], 100);
            EXPECT_EQ(frameCount(key), 2);
            EXPECT_EQ(key["imgFile"].toString(), expected[i].black ? "pno_key_playable_empty_black.svg"
                                                                   : "pno_key_playable_empty_white.svg");
            EXPECT_EQ(key["text"].isObject(), !expected[i].black) << "white keys carry a text object for their label";
        }
        // The highest white key ends flush with the keyboard.
        EXPECT_EQ(expected.back().x + 21, 1125);
    }
}

// Unlike the table test, this walk includes keyboard keys. Only elements with an image are
// checked, against the height as laid out, so a design height of 47.2 counts as 47.
TEST(LayoutDocument, NoPictureOrKeyIsGrownByItsTextBox)
{
    // A grown element would draw its frames and shift its key geometry off the design.
    forEachElement(layoutDocument()["elements"], "root", [](const juce::var& element, const juce::String&)
    {
        if (element["imgFile"].toString().isEmpty())
            return;
        EXPECT_LE(heightNeededByText(element), laidOut(element["height"])) << element["name"].toString();
    });
}

TEST(LayoutDocument, TextsThatTheRendererDrawsHaveAFontAndTheInputFieldIsStyled)
{
    // Elements without a picture draw their text themselves; dynamic texts draw over pictures.
    for (auto* name : { "note_quantize_amt", "dynamics_control_amt", "preset_browser", "input_quantization_time_unit",
                        "input_quantization_time_value", "clip_quantization_time_unit", "clip_quantization_time_value",
                        "loop_length", "dynamics_control", "save_preset_as_text_input" })
    {
        juce::var element;
        // Searches the whole tree, keys included. If two elements shared a name, the one visited
        // last would be the one checked.
        forEachElement(layoutDocument()["elements"], "root", [&](const juce::var& e, const juce::String&)
        {
            if (e["name"].toString() == name)
                element = e;
        });
        SCOPED_TRACE(name);
        ASSERT_TRUE(element.isObject());
        // Uses the text object when it carries its own fontSize and the element's visuals
        // otherwise, the same precedence heightNeededByText applies.
        auto style = element["text"].hasProperty("fontSize") ? element["text"] : element["visuals"];
        EXPECT_GT((double) style["fontSize"], 0.0);
        EXPECT_EQ(style["fontFamily"].toString(), "DM Sans");
        // The weight must equal 400 or 700 when compared as a var.
        EXPECT_TRUE(style["fontWeight"] == juce::var(400) || style["fontWeight"] == juce::var(700))
            << "only DM Sans 400 and 700 are registered under those weights";
    }
}
