#!/usr/bin/env python3
"""Writes the layout document "figma-elements.json".

The element tree (names, parents, positions, sizes, frame counts, images,
background marks and texts) is the design's and must not drift; the looks
(fills, strokes, text styles, shadows, blur) are ours and live in the style
helpers below. Run without arguments to rewrite resources/assets/figma-elements.json,
or with an output path to write elsewhere (the test compares the two).
Only the Python standard library is used.
"""

import json
import sys
from pathlib import Path

DESIGN_WIDTH = 1200
DESIGN_HEIGHT = 1084

# ---------------------------------------------------------------------------
# Colours and text styles (ours)
# ---------------------------------------------------------------------------

TEXT_LIGHT = "#e6edf2"
TEXT_AMOUNT = "#f4b03c"
TEXT_ON_KEY = "#13202b"
FIELD_BG = "#0b141b"
FIELD_STROKE = "#2c3e4a"
TRACK_BG = "#1a2833"
FONT = "DM Sans"


def text_style(size, colour, weight=700, align=None, tracking=None):
    """Text keys shared by "visuals" and "text" objects."""
    style = {"color": colour, "fontSize": size, "fontFamily": FONT, "fontWeight": weight}
    if align is not None:
        style["textAlignHorizontal"] = align
    if tracking is not None:
        style["letterSpacing"] = tracking
    return style


def text_box(x, y, width, height, **style):
    """A "text" object: a text box relative to the element, plus its style."""
    box = dict(style)
    box.update({"x": x, "y": y, "width": width, "height": height})
    return box


# A dropdown button shows its value (written at run time) centred over the
# part left of the chevron that its image draws at the right end.
def dropdown_text(width, height=23):
    chevron = 14
    return text_box(2, 3, width - chevron - 2, height - 6,
                    **text_style(11, TEXT_LIGHT, align="CENTER", tracking=4))


# An amount ("100%") sits at the right end of a section's header row.
AMOUNT_TEXT = text_box(0, 1, 35, 11, **text_style(11, TEXT_AMOUNT, align="RIGHT", tracking=2))

# Buttons of the two dialogs float on their cards with a soft shadow.
BUTTON_SHADOW = {"color": "#000000", "alpha": 0.35, "blur": 6, "offsetX": 0, "offsetY": 2, "spread": 0}
# The handles under the keyboards lift off the track.
HANDLE_SHADOW = {"color": "#000000", "alpha": 0.5, "blur": 3, "offsetX": 0, "offsetY": 1, "spread": 0}

# ---------------------------------------------------------------------------
# Element constructors
# ---------------------------------------------------------------------------


def element(name, x, y, width, height, *, frames=None, image=None, bg=False, text=None,
            dynamic=False, visuals=None, text_object=None, shadow=None, blur=None, children=()):
    """One element object; keys in the order a design export writes them."""
    node = {"name": name, "x": x, "y": y, "width": width, "height": height, "isBg": bg}
    if frames is not None:
        node["numFrames"] = frames
    if image is not None:
        node["imgFile"] = image
    if text is not None:
        node["textContent"] = text
    if dynamic:
        node["dynamicText"] = True
    if visuals is not None:
        node["visuals"] = visuals
    if shadow is not None:
        node["shadow"] = shadow
    if blur is not None:
        node["backgroundBlur"] = blur
    if text_object is not None:
        node["text"] = text_object
    node["children"] = list(children)
    return node


# ---------------------------------------------------------------------------
# Keyboards: 84 keys, c0 to b6, in two rows
# ---------------------------------------------------------------------------

NOTE_NAMES = ["c", "csharp", "d", "dsharp", "e", "f", "fsharp", "g", "gsharp", "a", "asharp", "b"]
OCTAVES = 7
KEY_WIDTH = 21
KEY_HEIGHT = 100
WHITE_KEY_STEP = 23
WHITE_ROW_Y = 101
BLACK_ROW_Y = 0
# A black key stands this far right of the white key of the same letter.
BLACK_KEY_SHIFT = {"csharp": 11, "dsharp": 11, "fsharp": 12, "gsharp": 12, "asharp": 12}
# White keys carry a text object for their label, near the bottom of the key.
WHITE_KEY_LABEL = text_box(4, 80, 13, 14, **text_style(10, TEXT_ON_KEY))


def keyboard_keys(keyboard_number):
    keys = []
    white_index = 0
    for octave in range(OCTAVES):
        for note in NOTE_NAMES:
            name = f"{note}{octave}_{keyboard_number}"
            if note in BLACK_KEY_SHIFT:
                # The white key of the same letter is the one placed just before.
                x = WHITE_KEY_STEP * (white_index - 1) + BLACK_KEY_SHIFT[note]
                keys.append(element(name, x, BLACK_ROW_Y, KEY_WIDTH, KEY_HEIGHT, frames=2,
                                    image="pno_key_playable_empty_black.svg"))
            else:
                x = WHITE_KEY_STEP * white_index
                white_index += 1
                keys.append(element(name, x, WHITE_ROW_Y, KEY_WIDTH, KEY_HEIGHT, frames=2,
                                    image="pno_key_playable_empty_white.svg",
                                    text_object=dict(WHITE_KEY_LABEL)))
    return keys


def keyboard(number, y):
    return element(f"keyboard_{number}", 38, y, 1125, 201, children=keyboard_keys(number))


# ---------------------------------------------------------------------------
# The option strip under the header
# ---------------------------------------------------------------------------


def options_section():
    note_quantize = element(
        "note_quantize_section", 40.5, 1.1, 136, 45, image="note_quantize_section.png", bg=True,
        children=[
            element("note_quantize_power", 0, 1.5, 89, 9, frames=6, image="note_quantize_power.svg",
                    text="NOTE QUANTIZE"),
            element("note_quantize_amt", 101, 0, 35, 12, text="100%", dynamic=True,
                    text_object=dict(AMOUNT_TEXT)),
            element("input_quantization_time_unit", 0, 22, 80, 23, frames=6, image="tempo_unit.svg",
                    text="STRAIGHT", dynamic=True, text_object=dropdown_text(80)),
            element("input_quantization_time_value", 85, 22, 45, 23, frames=6, image="tempo_value.svg",
                    text="1/32", dynamic=True, text_object=dropdown_text(45)),
        ])
    dynamics = element(
        "dynamics_section", 196.5, 0.6, 133, 46, image="dynamics_section.png", bg=True,
        children=[
            element("dynamics_power", 0, 1.5, 80, 9, frames=6, image="dynamics_power.svg", text="DYNAMICS"),
            element("dynamics_control_amt", 97, 0, 35, 12, text="100%", dynamic=True,
                    text_object=dict(AMOUNT_TEXT)),
            element("dynamics_control", 0, 23, 133, 23, frames=6, image="dynamics_control.svg",
                    text="MONO AFTERTOUCH", dynamic=True, text_object=dropdown_text(133)),
        ])
    trigger_mode = element(
        "trigger_mode_section", 378.5, 2.1, 164, 43, image="trigger_mode_section.png", bg=True,
        text="CLIP TRIGGER MODE",
        children=[
            element("gate", 0, 20, 41, 23, frames=6, image="gate.svg", text="GATE"),
            element("one_shot", 46, 20, 64, 23, frames=6, image="one_shot.svg", text="ONE SHOT"),
            element("latch", 115, 20, 47, 23, frames=6, image="latch.svg", text="LATCH"),
        ])
    clip_launch = element(
        "clip_launch_quantize_section", 562.5, 2.1, 133, 43, image="clip_launch_quantize_section.png", bg=True,
        children=[
            element("clip_launch_power", 0, 0, 133, 9, frames=6, image="clip_launch_power.svg",
                    text="CLIP LAUNCH QUANTIZE"),
            element("clip_quantization_time_unit", 0, 20, 80, 23, frames=6, image="tempo_unit.svg",
                    text="STRAIGHT", dynamic=True, text_object=dropdown_text(80)),
            element("clip_quantization_time_value", 85, 20, 45, 23, frames=6, image="tempo_value.svg",
                    text="1/32", dynamic=True, text_object=dropdown_text(45)),
        ])
    loop_length = element(
        "loop_length_section", 715.5, 2.1, 80, 43, image="loop_length_section.png", bg=True,
        children=[
            element("loop_length_power", 0, 0, 80, 9, frames=6, image="loop_length_power.svg",
                    text="LOOP LENGTH"),
            element("loop_length", 0, 20, 65, 23, frames=6, image="loop_length_menu.svg",
                    text="FREE", dynamic=True, text_object=dropdown_text(65)),
        ])
    polyphony = element(
        "clip_polyphony_section", 815.5, 2.1, 145, 43, image="clip_polyphony_section.png", bg=True,
        text="CLIP POLYPHONY",
        children=[
            element("legato", 0, 20, 54, 23, frames=6, image="legato.svg", text="LEGATO"),
            element("mono", 59, 20, 47, 23, frames=6, image="mono.svg", text="MONO"),
            element("poly", 105, 20, 40, 23, frames=6, image="poly.svg", text="POLY"),
        ])
    interaction = element(
        "keyboard_interaction_section", 1009.5, 0, 150, 47.2, image="keyboard_interaction_section.png", bg=True,
        text="LAYER INTERACTION",
        children=[
            element("remove_keyboard", 119, 0, 13.2, 13.2, frames=3, image="remove_keyboard_minus.svg", text="- "),
            element("add_keyboard", 136.2, 0, 13.2, 13.2, frames=3, image="add_keyboard_plus.svg", text="+"),
            element("layer", 0, 24.2, 44, 23, frames=6, image="no_layer.svg", text="NONE"),
            element("mix", 49, 24.2, 34, 23, frames=6, image="mix.svg", text="MIX"),
            element("cascade", 88, 24.2, 62, 23, frames=6, image="cascade.svg", text="CASCADE"),
        ])
    return element("options_section", 0, 79, 1200, 47.2, image="options_section.png", bg=True,
                   children=[note_quantize, dynamics, trigger_mode, clip_launch, loop_length, polyphony,
                             interaction])


# ---------------------------------------------------------------------------
# Header and dialogs
# ---------------------------------------------------------------------------

PRESET_BROWSER_VISUALS = {
    "bg": FIELD_BG,
    "strokes": [{"type": "SOLID", "color": FIELD_STROKE}],
    "strokeWeight": 1,
    "radius": 9,
    **text_style(15, TEXT_LIGHT, align="CENTER"),
}

TEXT_INPUT_VISUALS = {
    "bg": FIELD_BG,
    "strokes": [{"type": "SOLID", "color": "#3d5566"}],
    "strokeWeight": 1,
    "radius": 6,
    **text_style(14, TEXT_LIGHT, weight=400),
}


def confirm_change_preset():
    return element(
        "confirm_change_preset", 0, 0, 1200, 1079, image="confirm_change_preset.png", bg=True,
        text="Save Changes?", blur=3,
        children=[
            element("yes_save_changes", 491, 133.5, 60, 30, frames=3, image="yes_save_changes.svg",
                    text="YES", shadow=dict(BUTTON_SHADOW)),
            element("no_dont_save_changes", 570, 133.5, 60, 30, frames=3, image="no_dont_save_changes.svg",
                    text="NO", shadow=dict(BUTTON_SHADOW)),
            element("cancel_loading_new_preset", 649, 133.5, 60, 30, frames=3,
                    image="cancel_loading_new_preset.svg", text="CANCEL", shadow=dict(BUTTON_SHADOW)),
        ])


def save_preset_as_dialog():
    return element(
        "save_preset_as_dialog", 620, 23, 304, 224, image="save_preset_as_dialog.png", bg=True,
        text="Save Sketch",
        children=[
            element("save_preset_as_text_input", 66, 95.5, 174, 26, text="My awesome preset", dynamic=True,
                    visuals=dict(TEXT_INPUT_VISUALS)),
            element("cancel_kit", 69.5, 145.5, 60, 30, frames=3, image="cancel_preset.svg", text="CANCEL",
                    shadow=dict(BUTTON_SHADOW)),
            element("save_kit", 176.5, 145.5, 60, 30, frames=3, image="confirm_save_preset.svg", text="SAVE",
                    shadow=dict(BUTTON_SHADOW)),
        ])


def layout_document():
    elements = [
        element("background", 0, 0, 1200, 1084, image="background.png", bg=True, text="MOTIF KEEPER"),
        element("modifers_track", 38, 1052, 1125, 6, visuals={"bg": TRACK_BG, "radius": 3}),
        element("keysnap_handle_high", 1013, 1047, 21, 15, frames=3, image="keysnap_handle.svg",
                shadow=dict(HANDLE_SHADOW)),
        element("keysnap_handle_low", 199, 1047, 21, 15, frames=3, image="keysnap_handle.svg",
                shadow=dict(HANDLE_SHADOW)),
        element("move_modifiers", 359, 1047, 159, 15, frames=3, image="move_modifiers.svg",
                shadow=dict(HANDLE_SHADOW)),
        keyboard(4, 148),
        keyboard(3, 374),
        keyboard(2, 600),
        keyboard(1, 826),
        element("drag_modifiers_legend", 743, 959, 259.28, 94, image="drag_modifiers_legend.png", bg=True,
                text="Duplicate"),
        element("paste_modifiers_hint", 453, 959, 259.28, 94, image="paste_modifiers_hint.png", bg=True,
                text="Paste Replace"),
        options_section(),
        element("save_preset", 771, 24, 18, 18, frames=3, image="save_preset.svg"),
        element("preset_browser", 440, 16, 320, 34, text="My Awesome Sketch", dynamic=True,
                visuals=dict(PRESET_BROWSER_VISUALS), text_object={"x": 34, "y": 4, "width": 252, "height": 26}),
        element("inc_preset", 730, 16, 30, 34, frames=6, image="arrow_up.svg"),
        element("dec_preset", 440, 16, 30, 34, frames=6, image="arrow_down.svg"),
        element("title", 22, 21, 242, 26),
        element("resampling", 824, 16, 83, 34, frames=6, image="resample.svg", text="RESAMPLING"),
        confirm_change_preset(),
        save_preset_as_dialog(),
    ]
    return {
        "_comment": "Layout of the editor window. Generated by resources/src/make_layout.py; edit that script.",
        "name": "Motif Keeper",
        "width": DESIGN_WIDTH,
        "height": DESIGN_HEIGHT,
        "elements": elements,
    }


# ---------------------------------------------------------------------------
# Output: one line per element without children, so the file stays small and
# still diffs line by line.
# ---------------------------------------------------------------------------


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(", ", ": "))


def write_element(node, indent, out):
    pad = "  " * indent
    if not node["children"]:
        out.append(pad + compact(node))
        return
    head = {k: v for k, v in node.items() if k != "children"}
    out.append(pad + compact(head)[:-1] + ', "children": [')
    for i, child in enumerate(node["children"]):
        write_element(child, indent + 1, out)
        if i + 1 < len(node["children"]):
            out[-1] += ","
    out.append(pad + "]}")


def render(document):
    out = ["{"]
    for key in ("_comment", "name", "width", "height"):
        out.append(f"  {compact(key)}: {compact(document[key])},")
    out.append('  "elements": [')
    for i, node in enumerate(document["elements"]):
        write_element(node, 2, out)
        if i + 1 < len(document["elements"]):
            out[-1] += ","
    out.append("  ]")
    out.append("}")
    return "\n".join(out) + "\n"


def main(argv):
    default = Path(__file__).resolve().parent.parent / "assets" / "figma-elements.json"
    target = Path(argv[1]) if len(argv) > 1 else default
    text = render(layout_document())
    json.loads(text)  # the output must stay valid JSON
    target.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
