#!/usr/bin/env python3
"""Writes every SVG the interface embeds (resources/assets) and the SVG
sources of its PNG images (resources/src/png).

Needs fontTools (Debian: python3-fonttools) to set text as outlines from the
embedded DM Sans files. Before writing, every picture is checked against the
layout document: an SVG strip must hold exactly the frames its elements ask
for, each frame at the element's laid-out size; a PNG source must have the
element's size.
"""

import os
import re
import struct
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent))

from make_layout import layout_document  # noqa: E402

SKIPPED = 77  # exit code of a check that cannot run here (CTest reports it as skipped)
try:
    import controls  # noqa: E402
    import keys  # noqa: E402
    import pictures  # noqa: E402
except ModuleNotFoundError as missing:
    if missing.name != "fontTools":
        raise
    # Debian's own Python carries python3-fonttools; another python3 found
    # first on the PATH may not.
    system_python = "/usr/bin/python3"
    if Path(system_python).exists() and Path(sys.executable).resolve() != Path(system_python).resolve():
        os.execv(system_python, [system_python] + sys.argv)
    if "--check" not in sys.argv:
        raise
    print("fontTools is not installed (Debian: python3-fonttools); the artwork is not checked")
    sys.exit(SKIPPED)

ASSETS = HERE.parents[1] / "assets"
PNG_SOURCES = HERE.parent / "png"


def embedded_svgs():
    files = {
        # Option strip
        "note_quantize_power.svg": controls.power_header(89, "NOTE QUANTIZE"),
        "dynamics_power.svg": controls.power_header(80, "DYNAMICS"),
        "clip_launch_power.svg": controls.power_header(133, "CLIP LAUNCH QUANTIZE"),
        "loop_length_power.svg": controls.power_header(80, "LOOP LENGTH"),
        "tempo_unit.svg": controls.dropdown(80),
        "tempo_value.svg": controls.dropdown(45),
        "loop_length_menu.svg": controls.dropdown(65),
        "dynamics_control.svg": controls.dropdown(133),
        "gate.svg": controls.segment(41, 23, "GATE"),
        "one_shot.svg": controls.segment(64, 23, "ONE SHOT"),
        "latch.svg": controls.segment(47, 23, "LATCH"),
        "legato.svg": controls.segment(54, 23, "LEGATO", standalone=True),
        "mono.svg": controls.segment(47, 23, "MONO"),
        "poly.svg": controls.segment(40, 23, "POLY"),
        "no_layer.svg": controls.segment(44, 23, "NONE"),
        "mix.svg": controls.segment(34, 23, "MIX"),
        "cascade.svg": controls.segment(62, 23, "CASCADE"),
        "add_keyboard_plus.svg": controls.plus_minus(True),
        "remove_keyboard_minus.svg": controls.plus_minus(False),
        # Header
        "arrow_down.svg": controls.preset_arrow(-1),
        "arrow_up.svg": controls.preset_arrow(+1),
        "save_preset.svg": controls.save_icon(),
        "resample.svg": controls.resample_switch(),
        # Dialogs
        "yes_save_changes.svg": controls.dialog_button("YES", "primary"),
        "no_dont_save_changes.svg": controls.dialog_button("NO", "secondary"),
        "cancel_loading_new_preset.svg": controls.dialog_button("CANCEL", "quiet"),
        "confirm_save_preset.svg": controls.dialog_button("SAVE", "primary"),
        "cancel_preset.svg": controls.dialog_button("CANCEL", "quiet"),
        # Under the keyboards
        "keysnap_handle.svg": controls.keysnap_handle(),
        "move_modifiers.svg": controls.modifier_handle(),
        # Keyboard sprites
        "pno_key_playable_empty_white.svg": keys.playable(True),
        "pno_key_playable_empty_black.svg": keys.playable(False),
        "pno_key_playable_filled_white.svg": keys.playable(True, tint=(keys.ACCENT, 0.16)),
        "pno_key_playable_filled_black.svg": keys.playable(False, tint=(keys.ACCENT, 0.14)),
        "pno_key_playable_triggered_white.svg": keys.playable(True, outline=keys.CASCADE,
                                                               tint=(keys.CASCADE, 0.3)),
        "pno_key_playable_triggered_black.svg": keys.playable(False, outline=keys.CASCADE,
                                                               tint=(keys.CASCADE, 0.1)),
        "pno_key_recording_white.svg": keys.playable(True, outline=keys.RECORD),
        "pno_key_recording_black.svg": keys.playable(False, outline=keys.RECORD),
        "pno_key_keysnap_active_white.svg": keys.keysnap(True, True),
        "pno_key_keysnap_active_black.svg": keys.keysnap(False, True),
        "pno_key_keysnap_inactive_white.svg": keys.keysnap(True, False),
        "pno_key_keysnap_inactive_black.svg": keys.keysnap(False, False),
        "Lock.svg": keys.lock(),
    }
    for name in keys.MODIFIERS:
        files[f"pno_key_modifier_{name}.svg"] = keys.modifier(name)
    return files


def png_sources():
    return {
        "background.png": pictures.background(),
        "options_section.png": pictures.options_strip(),
        "note_quantize_section.png": pictures.section(136, 45),
        "dynamics_section.png": pictures.section(133, 46),
        "trigger_mode_section.png": pictures.section(164, 43, "CLIP TRIGGER MODE",
                                                     tracks=[(0, 20, 162, 23)]),
        "clip_launch_quantize_section.png": pictures.section(133, 43),
        "loop_length_section.png": pictures.section(80, 43),
        "clip_polyphony_section.png": pictures.section(145, 43, "CLIP POLYPHONY",
                                                       tracks=[(59, 20, 86, 23)]),
        "keyboard_interaction_section.png": pictures.section(150, 47, "LAYER INTERACTION", header_cy=6.5,
                                                             tracks=[(0, 24, 150, 23)]),
        "drag_modifiers_legend.png": pictures.drag_legend(),
        "paste_modifiers_hint.png": pictures.paste_hint(),
        "confirm_change_preset.png": pictures.confirm_dialog(),
        "save_preset_as_dialog.png": pictures.save_dialog(),
    }


# ---------------------------------------------------------------------------
# Checks against the layout document
# ---------------------------------------------------------------------------

def laid_out(value):
    """Design number -> pixels, as the renderer rounds it (32-bit float, halves to even)."""
    return round(struct.unpack("f", struct.pack("f", value))[0])


def image_uses():
    """imgFile -> list of (element name, frames, width, height)."""
    uses = {}

    def walk(nodes):
        for node in nodes:
            if node.get("imgFile"):
                uses.setdefault(node["imgFile"], []).append(
                    (node["name"], node.get("numFrames", 1), laid_out(node["width"]), laid_out(node["height"])))
            walk(node.get("children", []))

    walk(layout_document()["elements"])
    return uses


def strip_frames(markup):
    root = re.match(r'<svg [^>]*width="(\d+)" height="(\d+)"', markup)
    frames = re.findall(r'<svg x="0" y="\d+" width="(\d+)" height="(\d+)"', markup)
    return (int(root.group(1)), int(root.group(2))), [(int(w), int(h)) for w, h in frames]


def check(svgs, pngs):
    uses = image_uses()
    missing = sorted(set(uses) - set(svgs) - set(pngs))
    if missing:
        raise SystemExit(f"no artwork for {missing}")
    for image, elements in uses.items():
        for name, frames, width, height in elements:
            if image in svgs:
                _, sizes = strip_frames(svgs[image])
                if len(sizes) != frames or any(s != (width, height) for s in sizes):
                    raise SystemExit(f"{image}: {name} needs {frames} frames of {width}x{height}, has {sizes}")
            else:
                root = re.match(r'<svg [^>]*width="(\d+)" height="(\d+)"', pngs[image])
                if (int(root.group(1)), int(root.group(2))) != (width, height):
                    raise SystemExit(f"{image}: {name} is {width}x{height}")


def outputs():
    svgs, pngs = embedded_svgs(), png_sources()
    check(svgs, pngs)
    files = {ASSETS / name: markup for name, markup in svgs.items()}
    files.update({PNG_SOURCES / (name[:-4] + ".svg"): markup for name, markup in pngs.items()})
    return files


def main(argv):
    files = outputs()
    if "--check" in argv:
        stale = [str(p.relative_to(HERE.parents[1])) for p, markup in files.items()
                 if not p.exists() or p.read_text(encoding="utf-8") != markup]
        if stale:
            print("out of date (run resources/src/make_assets.sh and commit):\n  " + "\n  ".join(stale))
            return 1
        print(f"{len(files)} artwork files match their generator")
        return 0
    PNG_SOURCES.mkdir(exist_ok=True)
    for path, markup in files.items():
        path.write_text(markup, encoding="utf-8")
    print(f"{len(files)} artwork files written")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
