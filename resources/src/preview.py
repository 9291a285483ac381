#!/usr/bin/env python3
"""Rough preview of the whole window from the layout document and the assets.

Places every element's picture (the chosen frame of its SVG strip, or its
PNG) at its laid-out position, draws fills, outlines and run-time texts, and
stands in for the mounted keyboards with a few clips, a lit and a latched
modifier key and a narrowed key-snap range. It is a design aid, not the
interface's own drawing: the real picture comes from the renderer.

    python3 resources/src/preview.py OUT.png [--show NAME ...] [--scale 2]

--show makes hidden elements visible: confirm_change_preset,
save_preset_as_dialog, drag_modifiers_legend, paste_modifiers_hint.

Needs rsvg-convert (librsvg2-bin) and Pillow (python3-pil).
"""

import argparse
import json
import random
import struct
import subprocess
import tempfile
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

ASSETS = Path(__file__).resolve().parents[1] / "assets"

# Frames shown for the preview: toggled elements and a hovered one.
ON = {"note_quantize_power", "clip_launch_power", "input_quantization_time_unit",
      "input_quantization_time_value", "clip_quantization_time_unit", "clip_quantization_time_value",
      "gate", "poly", "mix", "dynamics_control"}
HOVERED = {"inc_preset"}
TEXTS = {"preset_browser": "Night Drive Arp", "note_quantize_amt": "100%", "dynamics_control_amt": "64%",
         "input_quantization_time_value": "1/16", "clip_quantization_time_value": "1/4",
         "input_quantization_time_unit": "STRAIGHT", "clip_quantization_time_unit": "STRAIGHT",
         "loop_length": "2 BARS", "dynamics_control": "VELOCITY"}
DIMMED_AMOUNTS = {"dynamics_control_amt"}
DIALOGS = {"confirm_change_preset", "save_preset_as_dialog", "drag_modifiers_legend", "paste_modifiers_hint"}

MODIFIERS = ["record", "undo", "thru", "redo", "step_backward", "step_forward", "higher_keyboard",
             "lower_keyboard", "transpose_up", "transpose_down", "speed_up", "slow_down"]
NOTES = ["c", "csharp", "d", "dsharp", "e", "f", "fsharp", "g", "gsharp", "a", "asharp", "b"]


def laid_out(value):
    return round(struct.unpack("f", struct.pack("f", value))[0])


def hex_colour(text, alpha=255):
    text = text.lstrip("#")
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16), alpha)


class Pictures:
    def __init__(self, scale, workdir):
        self.scale, self.workdir, self.cache = scale, Path(workdir), {}

    def frame(self, name, frames, index, width, height):
        key = (name, frames)
        if key not in self.cache:
            if name.lower().endswith(".svg"):
                out = self.workdir / (name + ".png")
                subprocess.run(["rsvg-convert", "--zoom", str(self.scale), "-o", str(out), str(ASSETS / name)],
                               check=True)
                self.cache[key] = Image.open(out).convert("RGBA")
            else:
                self.cache[key] = Image.open(ASSETS / name).convert("RGBA")
        strip = self.cache[key]
        s = self.scale
        if name.lower().endswith(".svg"):
            h = height * s
            return strip.crop((0, index * h, width * s, (index + 1) * h))
        return strip.resize((width * s, height * s), Image.LANCZOS)


class Canvas:
    def __init__(self, width, height, scale, pictures):
        self.s = scale
        self.image = Image.new("RGBA", (width * scale, height * scale), (26, 26, 30, 255))
        self.pictures = pictures
        self.fonts = {}

    def font(self, size, weight):
        name = "DMSans-Bold.ttf" if weight >= 700 else "DMSans-VariableFont_opsz,wght.ttf"
        # A layout font size is the line height (ascent + descent); DM Sans has 1.302 em per line.
        em = max(1, round(size * self.s / 1.302))
        key = (name, em)
        if key not in self.fonts:
            self.fonts[key] = ImageFont.truetype(str(ASSETS / name), em)
        return self.fonts[key]

    def paste(self, picture, x, y, opacity=1.0):
        if opacity < 1:
            picture = picture.copy()
            picture.putalpha(picture.getchannel("A").point(lambda a: round(a * opacity)))
        self.image.alpha_composite(picture, (round(x * self.s), round(y * self.s)))

    def box(self, x, y, w, h, radius, fill=None, outline=None, width=1):
        layer = Image.new("RGBA", self.image.size, (0, 0, 0, 0))
        ImageDraw.Draw(layer).rounded_rectangle(
            [x * self.s, y * self.s, (x + w) * self.s - 1, (y + h) * self.s - 1], radius * self.s,
            fill=fill, outline=outline, width=round(width * self.s))
        self.image.alpha_composite(layer)

    def text(self, text, x, y, w, h, size, weight, colour, align="centre", tracking=0.0):
        font = self.font(size, weight)
        draw = ImageDraw.Draw(self.image)
        total = draw.textlength(text, font=font) + tracking * size * self.s * max(len(text) - 1, 0)
        if align == "centre":
            left = x * self.s + (w * self.s - total) / 2
        elif align == "right":
            left = (x + w) * self.s - total
        else:
            left = x * self.s
        # Capitals centred on the box.
        ascent, _ = font.getmetrics()
        cap = font.size * 0.7
        top = (y + h / 2) * self.s - cap / 2 - (ascent - cap)
        for ch in text:
            draw.text((left, top), ch, font=font, fill=colour)
            left += draw.textlength(ch, font=font) + tracking * size * self.s


def draw_clip(canvas, x, y, w, h, seed, playing):
    rng = random.Random(seed)
    ix, iy, iw, ih = x + 1.5, y + 1.5, w - 3, h - 3
    m = min(0.12 * iw, 2)
    x0, y0, width, height = ix + m, iy + m, iw - 2 * m, ih - 2 * m
    notes = rng.randint(3, 7)
    lanes = rng.randint(2, 4)
    bw = max(width / (lanes + 1), 2)
    t = 0.0
    for _ in range(notes):
        length = rng.uniform(0.06, 0.2)
        lane = rng.randint(0, lanes)
        bx = x0 + (width - bw) * lane / max(lanes, 1)
        top = y0 + height - (t + length) * height
        colour = hex_colour("#64c8ff") if playing and t < 0.4 < t + length else hex_colour("#f4b03c")
        canvas.box(bx, max(top, y0), max(bw - 1, 1), max(length * height - 1, 1.5), 0, fill=colour)
        t += length + rng.uniform(0, 0.08)
        if t > 0.95:
            break
    if playing:
        canvas.box(x0, y0 + height * 0.6 - 0.5, width, 1, 0, fill=hex_colour("#64c8ff", 191))


def draw_keyboard(canvas, pictures, node, origin, layer, zone_start=48, keysnap_end=None):
    """Stands in for a mounted keyboard: sprites, octave numbers, a few clips."""
    ox, oy = origin
    rng = random.Random(layer)
    clip_keys = set(rng.sample(range(24, 108), 14))
    playing = set(list(clip_keys)[:2])
    zone = layer == 0
    keys = []
    for child in node["children"]:
        name = child["name"].rsplit("_", 1)[0]
        letters = name.rstrip("0123456789")
        note = NOTES.index(letters) + 12 * int(name[len(letters):]) + 24
        keys.append((note, "sharp" in letters, child))
    for black_pass in (False, True):
        for note, black, child in keys:
            if black != black_pass:
                continue
            x, y = ox + laid_out(child["x"]), oy + laid_out(child["y"])
            w, h = laid_out(child["width"]), laid_out(child["height"])
            colour = "black" if black else "white"
            in_zone = zone and zone_start <= note < zone_start + 12
            if in_zone:
                position = note - zone_start
                lit = position in (0, 8)
                sprite = pictures.frame(f"pno_key_modifier_{MODIFIERS[position]}.svg", 2, 1 if lit else 0, w, h)
                canvas.paste(sprite, x, y, 1.0 if lit else 0.8)
                if position == 8:
                    s = min(0.22 * h, 0.7 * w)
                    lock = pictures.frame("Lock.svg", 1, 0, 12, 16).resize(
                        (round(0.75 * s * canvas.s), round(s * canvas.s)), Image.LANCZOS)
                    canvas.paste(lock, x + w / 2 - 0.375 * s, y + max(0.05 * h, 2))
                continue
            if keysnap_end is not None and note > keysnap_end:
                active = note % 12 in (0, 2, 4, 5, 7, 9, 11)
                kind = "active" if active else "inactive"
                canvas.paste(pictures.frame(f"pno_key_keysnap_{kind}_{colour}.svg", 2, 0, w, h), x, y, 0.8)
                continue
            lit = note in playing
            canvas.paste(pictures.frame(f"pno_key_playable_empty_{colour}.svg", 2, 0, w, h), x, y,
                         1.0 if lit else 0.8)
            if lit:
                canvas.box(x + 1.5, y + 1.5, w - 3, h - 3, 0, fill=(255, 255, 255, 36 if black else 26))
            if note in clip_keys:
                draw_clip(canvas, x, y, w, h, note * 7 + layer, note in playing)
        if not black_pass:
            continue
    for note, black, child in keys:
        if note % 12 == 0 and not (zone and zone_start <= note < zone_start + 12):
            x, y = ox + laid_out(child["x"]), oy + laid_out(child["y"])
            w, h = laid_out(child["width"]), laid_out(child["height"])
            canvas.text(str(note // 12 - 2), x + 0.3 * w, y + 0.82 * h, 0.6 * w, 0.16 * h, 0.104 * h, 700,
                        (0, 0, 0, 255), align="left")


def frame_index(node):
    frames = node.get("numFrames", 1)
    on, hover = node["name"] in ON, node["name"] in HOVERED
    if frames == 6:
        return (5 if on else 4) if hover else (1 if on else 0)
    if frames == 3:
        return 2 if hover else 0
    if frames == 2:
        return 1 if on else 0
    return 0


def draw_element(canvas, pictures, node, origin, shown):
    name = node["name"]
    if name in DIALOGS and name not in shown:
        return
    x, y = origin[0] + laid_out(node["x"]), origin[1] + laid_out(node["y"])
    w, h = laid_out(node["width"]), laid_out(node["height"])
    if name in ("keyboard_1", "keyboard_2", "keyboard_3", "keyboard_4"):
        layer = int(name[-1]) - 1
        draw_keyboard(canvas, pictures, node, (x, y), layer, keysnap_end=96 if layer == 0 else None)
        return
    visuals = node.get("visuals", {})
    text_object = node.get("text", {})
    style = dict(visuals)
    style.update({k: v for k, v in text_object.items() if k not in ("x", "y", "width", "height")})
    if "bg" in visuals:
        canvas.box(x, y, w, h, visuals.get("radius", 0), fill=hex_colour(visuals["bg"]))
    if visuals.get("strokes"):
        canvas.box(x, y, w, h, visuals.get("radius", 0), outline=hex_colour(visuals["strokes"][0]["color"]),
                   width=visuals.get("strokeWeight", 1))
    image = node.get("imgFile")
    if image:
        frames = node.get("numFrames", 1)
        canvas.paste(pictures.frame(image, frames, frame_index(node), w, h), x, y)
    text = TEXTS.get(name, node.get("textContent", ""))
    if text and style.get("fontSize") and (node.get("dynamicText") or not image) \
            and not name.endswith("_text_input"):
        align = {"CENTER": "centre", "RIGHT": "right"}.get(style.get("textAlignHorizontal"), "left")
        tx, tw = x, w
        if all(k in text_object for k in ("x", "width")):
            tx, tw = x + text_object["x"], text_object["width"]
        alpha = 128 if name in DIMMED_AMOUNTS else 255
        ty, th = (y + text_object["y"], text_object["height"]) if "y" in text_object else (y, h)
        canvas.text(text, tx, ty, tw, th, style["fontSize"], style.get("fontWeight", 400),
                    hex_colour(style.get("color", "#ffffff"), alpha), align, style.get("letterSpacing", 0) * 0.01)
    if name.endswith("_text_input"):
        canvas.text("Night Drive Arp 2", x + 8, y, w - 16, h, style.get("fontSize", 14), style.get("fontWeight", 400),
                    hex_colour(style.get("color", "#ffffff")), "left")
    for child in node.get("children", []):
        draw_element(canvas, pictures, child, (x, y), shown)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--show", nargs="*", default=[], choices=sorted(DIALOGS),
                        help="hidden elements to show")
    parser.add_argument("--scale", type=int, default=2)
    args = parser.parse_args()
    document = json.loads((ASSETS / "figma-elements.json").read_text(encoding="utf-8"))
    with tempfile.TemporaryDirectory() as workdir:
        pictures = Pictures(args.scale, workdir)
        canvas = Canvas(document["width"], document["height"], args.scale, pictures)
        for node in document["elements"]:
            draw_element(canvas, pictures, node, (0, 0), set(args.show))
        canvas.image.convert("RGB").save(args.output)


if __name__ == "__main__":
    main()
