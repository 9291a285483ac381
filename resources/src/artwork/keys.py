"""Key sprites of the on-screen keyboards (21 x 100, two frames each).

Playable and key-snap sprites: frame 0 normal, frame 1 held. Modifier
sprites: frame 0 unlit, frame 1 lit. Every key of the embedded layout is
21 x 100 in both rows, so one size serves white and black keys alike.
The note blocks, playheads, octave numbers and veils are painted over the
sprites at run time; the sprites stay plain where that happens.
"""

import math

from palette import *  # noqa: F401,F403
from svg import circle, group, inset_rect, path, rect, strip
from svgtext import face, number, text_path

KEY_W = 21
KEY_H = 100
KEY_FRAMES = [False, True]


def key_body(defs, top, bottom, stroke=None, stroke_width=1.0, lip=None):
    """The key shape: a rounded bar with a vertical shade and an optional lip at the bottom."""
    out = [inset_rect(KEY_W, KEY_H, KEY_RADIUS, fill=defs.vertical(0, KEY_H, top, bottom),
                      stroke=stroke, stroke_width=stroke_width)]
    if lip:
        out.append(rect(1.5, KEY_H - 5, KEY_W - 3, 3, 1.5, fill=lip))
    return "".join(out)


# Colours of the playable keys: (top, bottom, stroke, lip), normal and held.
WHITE = {False: ("#eef2f5", "#cfd8df", None, "#b6c2cc"), True: ("#c9d3db", "#b9c5cf", None, None)}
BLACK = {False: ("#2c3e4c", "#1f2e3a", "#3a4f60", "#182530"), True: ("#3a5163", "#2d4152", "#4d6679", None)}


def playable(white, outline=None, tint=None):
    """Empty, filled, triggered or recording key: the same key with a tint and an outline."""
    table = WHITE if white else BLACK

    def draw(held, defs):
        top, bottom, stroke, lip = table[held]
        out = [key_body(defs, top, bottom, stroke, lip=lip)]
        if tint:
            out.append(inset_rect(KEY_W, KEY_H, KEY_RADIUS, fill=tint[0], opacity=tint[1]))
        if outline:
            out.append(inset_rect(KEY_W, KEY_H, KEY_RADIUS, stroke=outline, stroke_width=1.6))
        return "".join(out)

    return strip(KEY_W, KEY_H, KEY_FRAMES, draw)


def keysnap(white, active):
    """A key outside the key-snap range teaches the scale when played:
    muted when its note is not in the learned scale, tinted with the cursor colour when it is."""

    def draw(held, defs):
        if white:
            top, bottom = ("#c4e9ff", "#97d3f6") if active else ("#74838f", "#64727d")
            stroke = None
        else:
            top, bottom = ("#1f5677", "#17435e") if active else ("#1b2731", "#16212a")
            stroke = "#4aa8dc" if active else "#2a3843"
        if held:
            top, bottom = bottom, bottom
        out = [key_body(defs, top, bottom, stroke)]
        marker_y = 12
        if active:
            out.append(circle(KEY_W / 2, marker_y, 3, fill=ON_ACCENT if white else CURSOR))
        else:
            out.append(circle(KEY_W / 2, marker_y, 2.6, stroke="#9aa8b3" if white else "#4a5b68",
                              stroke_width=1.2))
        return "".join(out)

    return strip(KEY_W, KEY_H, KEY_FRAMES, draw)


# ---------------------------------------------------------------------------
# Modifier keys: an icon that says what the key does and a label along the key
# ---------------------------------------------------------------------------

ICON_CY = 31  # below the lock of a latched key, which sits at the top


def icon_record(colour, lit):
    out = circle(10.5, ICON_CY, 4.6, fill=colour)
    if lit:
        out = circle(10.5, ICON_CY, 7, fill=colour, opacity=0.25) + out
    return out


def curved_arrow(colour, mirror):
    """Undo (arrow back to the left) or, mirrored, redo."""
    d = ("M8.2 25.6L4.9 28.9L8.2 32.2M5.2 28.9H12.4A3.6 3.6 0 0 1 12.4 36.1H9.4")
    transform = "matrix(-1 0 0 1 21 0)" if mirror else None
    return group([path(d, stroke=colour, stroke_width=ICON_STROKE)], transform=transform)


def icon_thru(colour):
    """Notes pass straight through: an arrow crossing an open gate."""
    return (path("M4 31H16.2M13 27.8L16.2 31L13 34.2", stroke=colour, stroke_width=ICON_STROKE)
            + path("M7.5 25.5V28.2M7.5 33.8V36.5", stroke=colour, stroke_width=ICON_STROKE))


def icon_step(colour, forward):
    """Step one event back or forward: a bar and a triangle."""
    d_bar = "M5.2 25.8V36.2"
    d_tri = "M15.6 25.8V36.2L7.6 31Z"
    transform = "matrix(-1 0 0 1 21 0)" if forward else None
    return group([path(d_bar, stroke=colour, stroke_width=1.8), path(d_tri, fill=colour)], transform=transform)


def icon_layer(colour, up):
    """Move the focus one keyboard layer up or down: two keyboards, the target one filled,
    and an arrow from the other to it."""
    top, bottom = 24.6, 34.2
    target, other = (top, bottom) if up else (bottom, top)
    arrow = ("M10.5 32.2V29.2M8.3 31L10.5 28.8L12.7 31" if up else "M10.5 28.8V31.8M8.3 30L10.5 32.2L12.7 30")
    return (rect(4.5, target - 1.6, 12, 3.2, 1.4, fill=colour)
            + rect(5.2, other - 1.2, 10.6, 2.4, 1.2, stroke=colour, stroke_width=1.2)
            + path(arrow, stroke=colour, stroke_width=1.4))


def icon_text(text, colour, size=8.6):
    f = face("bold")
    baseline = ICON_CY + f.cap_height * size / 2
    return text_path(text, size, 10.5, baseline, colour, tracking=-0.2, anchor="middle")


def along_key(text, colour, centre_y=65.5, size=6.6, tracking=0.5):
    """A label that reads upwards along the key."""
    f = face("bold")
    width = f.width(text, size, tracking)
    if width > 48:
        raise ValueError(f"modifier label {text!r} is too long ({width:.1f} px)")
    cap = f.cap_height * size
    # Laid out along +x from the origin, then turned a quarter to the left:
    # text x runs up the key, text y (below the baseline) runs right.
    x_origin = KEY_W / 2 + cap / 2
    y_origin = centre_y + width / 2
    d = f.path(text, size, 0, 0, tracking)
    return (f'<g transform="matrix(0 -1 1 0 {number(x_origin)} {number(y_origin)})">'
            f'<path d="{d}" fill="{colour}"/></g>')


MODIFIERS = {
    # file name suffix: (label along the key, icon drawer(colour, lit), accent colour)
    "record": ("RECORD", lambda c, lit: icon_record(c, lit), RECORD),
    "undo": ("UNDO", lambda c, lit: curved_arrow(c, False), ACCENT),
    "thru": ("THRU", lambda c, lit: icon_thru(c), ACCENT),
    "redo": ("REDO", lambda c, lit: curved_arrow(c, True), ACCENT),
    "step_backward": ("STEP BACK", lambda c, lit: icon_step(c, False), ACCENT),
    "step_forward": ("STEP FWD", lambda c, lit: icon_step(c, True), ACCENT),
    "higher_keyboard": ("LAYER UP", lambda c, lit: icon_layer(c, True), ACCENT),
    "lower_keyboard": ("LAYER DOWN", lambda c, lit: icon_layer(c, False), ACCENT),
    "transpose_up": ("OCT UP", lambda c, lit: icon_text("+12", c), ACCENT),
    "transpose_down": ("OCT DOWN", lambda c, lit: icon_text("\u221212", c), ACCENT),
    "speed_up": ("FASTER", lambda c, lit: icon_text("\u00d72", c, 9.4), ACCENT),
    "slow_down": ("SLOWER", lambda c, lit: icon_text("\u00d7\u00bd", c, 9.4), ACCENT),
}


def modifier(name):
    text, icon, accent = MODIFIERS[name]
    red = accent == RECORD

    def draw(lit, defs):
        if lit:
            top, bottom = ("#4a1d1a", "#2f1412") if red else ("#4a3716", "#2e230f")
            out = [key_body(defs, top, bottom, accent, 1.2)]
            out.append(icon(accent, True))
            out.append(along_key(text, "#ffd9d5" if red else "#fde3b0"))
            out.append(rect(6, 91, 9, 2.4, 1.2, fill=accent))
        else:
            out = [key_body(defs, "#1f2e3b", "#18242f", "#33495a")]
            out.append(icon("#c8493f" if red else "#b9c7d2", False))
            out.append(along_key(text, TEXT_MUTED))
            out.append(rect(6, 91, 9, 2.4, 1.2, fill="#2d4050"))
        return "".join(out)

    return strip(KEY_W, KEY_H, KEY_FRAMES, draw)


def lock(width=12, height=16):
    """Shown at the top of a latched modifier key."""

    def draw(_, defs):
        shackle = "M3.6 7.4V5.2A2.4 2.4 0 0 1 8.4 5.2V7.4"
        return (path(shackle, stroke=ON_ACCENT, stroke_width=3.4)
                + path(shackle, stroke="#f2f5f7", stroke_width=1.6)
                + rect(1, 6.6, 10, 8.6, 2.2, fill="#f2f5f7", stroke=ON_ACCENT, stroke_width=1)
                + circle(6, 10.3, 1.3, fill=ON_ACCENT)
                + path("M6 10.8V12.8", stroke=ON_ACCENT, stroke_width=1.2))

    return strip(width, height, [None], draw)
