"""Frame strips of the option strip, header and dialog controls.

Frame orders follow the element behaviour: three-frame buttons show
normal, pressed, hover; six-frame toggles show off, on, pressed off,
pressed on, hover off, hover on.
"""

from palette import *  # noqa: F401,F403 (colour names)
from svg import circle, group, inset_rect, path, rect, strip
from svgtext import centred_baseline, number, text_path, text_width

BUTTON_FRAMES = ["normal", "pressed", "hover"]
TOGGLE_FRAMES = [(False, "normal"), (True, "normal"), (False, "pressed"), (True, "pressed"),
                 (False, "hover"), (True, "hover")]


def label(text, x, cy, colour, size=LABEL_SIZE, anchor="middle", tracking=LABEL_TRACKING, style="bold"):
    return text_path(text, size, x, centred_baseline(cy, size, style), colour, style, tracking, anchor)


def fits(text, width, size=LABEL_SIZE, tracking=LABEL_TRACKING):
    """Every label must fit its control; a failing check stops the build."""
    used = text_width(text, size, tracking=tracking)
    if used > width:
        raise ValueError(f"label {text!r} needs {used:.1f} px, has {width}")
    return text


# ---------------------------------------------------------------------------
# Toggles and radio buttons (23 px high)
# ---------------------------------------------------------------------------

def segment(width, height, text, standalone=False):
    """A radio segment sitting on a track (the section image draws the track),
    or, standalone, a toggle with its own outline."""
    fits(text, width - 6)

    def draw(state, defs):
        on, mode = state
        out = []
        if on:
            fill = {"normal": ACCENT, "hover": ACCENT_HOVER, "pressed": ACCENT_PRESSED}[mode]
            inset = 0 if standalone else 2
            out.append(inset_rect(width, height, CONTROL_RADIUS - inset, fill=fill, inset=inset))
            colour = ON_ACCENT
        else:
            if standalone:
                fill = {"normal": RAISED, "hover": RAISED_HOVER, "pressed": RAISED_PRESSED}[mode]
                stroke = LINE_HOVER if mode == "hover" else LINE
                out.append(inset_rect(width, height, CONTROL_RADIUS, fill=fill, stroke=stroke))
            elif mode != "normal":
                veil = 0.07 if mode == "hover" else 0.03
                out.append(inset_rect(width, height, CONTROL_RADIUS - 2, fill="#ffffff", inset=2, opacity=veil))
            colour = TEXT if mode == "hover" else TEXT_MUTED
        out.append(label(text, width / 2, height / 2, colour))
        return "".join(out)

    return strip(width, height, TOGGLE_FRAMES, draw)


def chevron_down(cx, cy, colour, half=3.0, stroke=ICON_STROKE):
    return path(f"M{number(cx - half)} {number(cy - half / 2)}L{number(cx)} {number(cy + half / 2)}"
                f"L{number(cx + half)} {number(cy - half / 2)}", stroke=colour, stroke_width=stroke)


def dropdown(width, height=23):
    """A field whose value text is drawn over it at run time; the chevron says it opens a menu.
    Lit ("on") when the function it belongs to is switched on."""

    def draw(state, defs):
        on, mode = state
        if on:
            fill = {"normal": FIELD, "hover": "#101c26", "pressed": "#070f16"}[mode]
            stroke = {"normal": "#3b5264", "hover": "#56728a", "pressed": "#3b5264"}[mode]
            arrow = ACCENT_HOVER if mode == "hover" else ACCENT
        else:
            # Switched off: a flatter, quieter field.
            fill = {"normal": "#111c25", "hover": "#16232e", "pressed": "#0d161e"}[mode]
            stroke = LINE_HOVER if mode == "hover" else "#243441"
            arrow = TEXT_MUTED if mode == "hover" else TEXT_DIM
        return (inset_rect(width, height, CONTROL_RADIUS, fill=fill, stroke=stroke)
                + chevron_down(width - 9.5, height / 2, arrow, half=2.6))

    return strip(width, height, TOGGLE_FRAMES, draw)


def power_icon(cx, cy, colour, radius=3.7):
    """The usual power symbol: an open ring with a bar through its gap."""
    import math
    start, end = math.radians(-60), math.radians(240)
    x1, y1 = cx + radius * math.sin(start), cy - radius * math.cos(start)
    x2, y2 = cx + radius * math.sin(end), cy - radius * math.cos(end)
    ring = (f"M{number(x1)} {number(y1)}A{number(radius)} {number(radius)} 0 1 1 {number(x2)} {number(y2)}")
    bar = f"M{number(cx)} {number(cy - radius - 0.4)}V{number(cy - 0.6)}"
    return (path(ring, stroke=colour, stroke_width=1.35) + path(bar, stroke=colour, stroke_width=1.35))


def power_header(width, text, height=9):
    """Section header that switches its function on and off: power symbol and name."""
    fits(text, width - 13)

    def draw(state, defs):
        on, mode = state
        if on:
            icon = {"normal": ACCENT, "hover": ACCENT_HOVER, "pressed": ACCENT_PRESSED}[mode]
            words = {"normal": TEXT, "hover": "#ffffff", "pressed": TEXT_MUTED}[mode]
        else:
            icon = {"normal": TEXT_DIM, "hover": TEXT_MUTED, "pressed": TEXT_DIM}[mode]
            words = {"normal": TEXT_MUTED, "hover": TEXT, "pressed": TEXT_DIM}[mode]
        return power_icon(4.5, height / 2 + 0.3, icon) + label(text, 13, height / 2, words, anchor="start")

    return strip(width, height, TOGGLE_FRAMES, draw)


# ---------------------------------------------------------------------------
# Header
# ---------------------------------------------------------------------------

def preset_arrow(direction, width=30, height=34, radius=9):
    """Previous (-1) or next (+1) preset: an end cap of the preset field, which it
    covers exactly (same fill, outline and corner), so a long preset name slips
    under it instead of colliding with the chevron."""
    cx, cy = width / 2 + 1 * direction, height / 2

    def draw(state, defs):
        _, mode = state
        fill = {"normal": FIELD, "hover": "#15222d", "pressed": "#070f16"}[mode]
        r, right, bottom = radius, width, height - 0.5
        # Drawn as the left cap; the next-preset cap is the mirror image.
        cap = (f"M{number(right)} 0.5H{number(r + 0.5)}A{number(r)} {number(r)} 0 0 0 0.5 {number(r + 0.5)}"
               f"V{number(bottom - r)}A{number(r)} {number(r)} 0 0 0 {number(r + 0.5)} {number(bottom)}H{number(right)}")
        mirror = f"matrix(-1 0 0 1 {width} 0)" if direction > 0 else None
        colour = {"normal": TEXT_MUTED, "hover": TEXT, "pressed": ACCENT}[mode]
        chevron = (f"M{number(cx - 1.8 * direction)} {number(cy - 5)}L{number(cx + 1.8 * direction)} {number(cy)}"
                   f"L{number(cx - 1.8 * direction)} {number(cy + 5)}")
        return (group([path(cap + "Z", fill=fill),
                       path(cap, stroke=LINE_HOVER if mode == "hover" else "#2c3e4a", stroke_width=1, cap="butt"),
                       path(f"M{number(width - 0.5)} 8V26", stroke="#2c3e4a", stroke_width=1, cap="butt")],
                      transform=mirror)
                + path(chevron, stroke=colour, stroke_width=2))

    return strip(width, height, TOGGLE_FRAMES, draw)


def save_icon(size=18):
    """A floppy disk: saves the sketch (Shift saves over the current one)."""

    def draw(mode, defs):
        colour = {"normal": TEXT_MUTED, "hover": TEXT, "pressed": ACCENT}[mode]
        body = "M3 4.6A1.6 1.6 0 0 1 4.6 3H12.2L15 5.8V13.4A1.6 1.6 0 0 1 13.4 15H4.6A1.6 1.6 0 0 1 3 13.4Z"
        shutter = "M6 3V6.2H11V3"
        label_area = "M5.8 15V10.6H12.2V15"
        return (path(body, stroke=colour, stroke_width=1.4) + path(shutter, stroke=colour, stroke_width=1.4)
                + path(label_area, stroke=colour, stroke_width=1.4))

    return strip(size, size, BUTTON_FRAMES, draw)


def resample_switch(width=83, height=34, text="RESAMPLING"):
    """Header switch with a lamp: resample every layer, or only what is played live."""
    fits(text, width - 25)

    def draw(state, defs):
        on, mode = state
        fill = {"normal": RAISED, "hover": RAISED_HOVER, "pressed": RAISED_PRESSED}[mode]
        out = []
        if on:
            stroke = ACCENT_HOVER if mode == "hover" else ACCENT
            out.append(inset_rect(width, height, 9, fill=fill, stroke=stroke))
            out.append(circle(11.5, height / 2, 5.2, fill=ACCENT, opacity=0.22))
            out.append(circle(11.5, height / 2, 3, fill=ACCENT_HOVER if mode == "hover" else ACCENT))
            words = "#ffffff" if mode == "hover" else TEXT
        else:
            stroke = LINE_HOVER if mode == "hover" else LINE
            out.append(inset_rect(width, height, 9, fill=fill, stroke=stroke))
            out.append(circle(11.5, height / 2, 2.6, stroke=TEXT_MUTED if mode == "hover" else TEXT_DIM,
                              stroke_width=1.3))
            words = TEXT if mode == "hover" else TEXT_MUTED
        out.append(label(text, 19, height / 2, words, anchor="start"))
        return "".join(out)

    return strip(width, height, TOGGLE_FRAMES, draw)


# ---------------------------------------------------------------------------
# Small buttons and dialog buttons
# ---------------------------------------------------------------------------

def plus_minus(plus, size=13):
    """Add or remove a keyboard layer."""

    def draw(mode, defs):
        if mode == "pressed":
            out = [inset_rect(size, size, 3.5, fill=ACCENT)]
            colour = ON_ACCENT
        else:
            out = [inset_rect(size, size, 3.5, fill=RAISED_HOVER if mode == "hover" else RAISED,
                              stroke=LINE_HOVER if mode == "hover" else LINE)]
            colour = TEXT if mode == "hover" else TEXT_MUTED
        c = size / 2
        out.append(path(f"M{number(c - 3)} {number(c)}H{number(c + 3)}", stroke=colour, stroke_width=1.4))
        if plus:
            out.append(path(f"M{number(c)} {number(c - 3)}V{number(c + 3)}", stroke=colour, stroke_width=1.4))
        return "".join(out)

    return strip(size, size, BUTTON_FRAMES, draw)


def dialog_button(text, kind, width=60, height=30):
    """kind: "primary" (accent), "secondary" (raised) or "quiet" (outline only)."""
    fits(text, width - 10, size=8.8)

    def draw(mode, defs):
        if kind == "primary":
            fill = {"normal": ACCENT, "hover": ACCENT_HOVER, "pressed": ACCENT_PRESSED}[mode]
            shape = inset_rect(width, height, 7, fill=fill)
            colour = ON_ACCENT
        elif kind == "secondary":
            fill = {"normal": "#253848", "hover": "#2e4558", "pressed": "#1c2b38"}[mode]
            shape = inset_rect(width, height, 7, fill=fill, stroke=LINE_HOVER)
            colour = TEXT
        else:
            fill = {"normal": PANEL, "hover": RAISED_HOVER, "pressed": RAISED_PRESSED}[mode]
            shape = inset_rect(width, height, 7, fill=fill, stroke=LINE_HOVER if mode == "hover" else LINE)
            colour = TEXT if mode == "hover" else TEXT_MUTED
        return shape + label(text, width / 2, height / 2, colour, size=8.8, tracking=0.7)

    return strip(width, height, BUTTON_FRAMES, draw)


# ---------------------------------------------------------------------------
# Handles under the keyboards
# ---------------------------------------------------------------------------

def keysnap_handle(width=21, height=15):
    """Marks one end of the key-snap range; drag it sideways. Points up at the keys."""

    def draw(mode, defs):
        colour = {"normal": CURSOR, "hover": CURSOR_HOVER, "pressed": CURSOR_PRESSED}[mode]
        c = width / 2
        shape = (f"M{number(c)} 0.8L{number(c + 4.2)} 4.6H{number(width - 4)}"
                 f"A2.5 2.5 0 0 1 {number(width - 1.5)} 7.1V11.5A2.5 2.5 0 0 1 {number(width - 4)} 14H4"
                 f"A2.5 2.5 0 0 1 1.5 11.5V7.1A2.5 2.5 0 0 1 4 4.6H{number(c - 4.2)}Z")
        grip = "".join(path(f"M{number(c + dx)} 7.4V11.2", stroke=ON_ACCENT, stroke_width=1.2)
                       for dx in (-2.5, 0, 2.5))
        return path(shape, fill=colour) + grip

    return strip(width, height, BUTTON_FRAMES, draw)


def modifier_handle(width=159, height=15, text="MODIFIERS"):
    """Spans the twelve modifier keys; drag it sideways to move them by octaves."""

    def draw(mode, defs):
        if mode == "pressed":
            fill, stroke, colour = ACCENT, None, ON_ACCENT
        else:
            fill = "#2a2418" if mode == "normal" else "#3a301c"
            stroke = "#8a6a2c" if mode == "normal" else ACCENT
            colour = ACCENT if mode == "normal" else ACCENT_HOVER
        out = [rect(0.5 + (0.5 if stroke else 0), 2 + (0.5 if stroke else 0),
                    width - 1 - (1 if stroke else 0), height - 4 - (1 if stroke else 0), 5.5,
                    fill=fill, stroke=stroke, stroke_width=1 if stroke else None)]
        cy = height / 2
        out.append(label(text, width / 2, cy, colour, size=7.2, tracking=1.1))
        for side in (-1, 1):
            tip = width / 2 + side * 40
            back = tip - side * 3.6
            out.append(path(f"M{number(back)} {number(cy - 3.2)}L{number(tip)} {number(cy)}L{number(back)} {number(cy + 3.2)}Z",
                            fill=colour))
        return "".join(out)

    return strip(width, height, BUTTON_FRAMES, draw)
