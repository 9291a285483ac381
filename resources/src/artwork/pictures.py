"""Sources of the PNG images: the window background, the option strip and its
sections, the two dialogs and the two modifier legends.

Each function returns one SVG document at the element's layout size; the
PNG is rendered from it at twice that size. Shadows here are drawn into the
pictures (these elements cast none of their own).
"""

from palette import *  # noqa: F401,F403
from svg import Defs, circle, document, path, rect
from svgtext import centred_baseline, number, text_path, text_width

SECTION_HEADER_SIZE = 8.2
SECTION_HEADER_TRACKING = 0.55


def header(text, x, cy, colour=TEXT_MUTED):
    size = SECTION_HEADER_SIZE
    return text_path(text, size, x, centred_baseline(cy, size), colour, tracking=SECTION_HEADER_TRACKING)


def soft_shadow(x, y, w, h, r, blur, alpha, fid):
    """A blurred dark shape under a card (only the PNG sources use filters)."""
    return (f'<filter id="{fid}" x="-50%" y="-50%" width="200%" height="200%">'
            f'<feGaussianBlur stdDeviation="{number(blur)}"/></filter>'
            f'<rect x="{number(x)}" y="{number(y)}" width="{number(w)}" height="{number(h)}" rx="{number(r)}" '
            f'fill="#000000" fill-opacity="{number(alpha)}" filter="url(#{fid})"/>')


# ---------------------------------------------------------------------------
# Window background
# ---------------------------------------------------------------------------

def logo_mark(x, y, size):
    """Keys of different lengths on an accent tile, like notes of a recorded phrase."""
    out = [rect(x, y, size, size, 6, fill=ACCENT)]
    bar_w, gap = 3.8, 2.4
    left = x + (size - 3 * bar_w - 2 * gap) / 2
    for i, height in enumerate((0.5, 1.0, 0.72)):
        bar_h = (size - 11) * height
        out.append(rect(left + i * (bar_w + gap), y + size - 5.5 - bar_h, bar_w, bar_h, 1.9, fill=ON_ACCENT))
    return "".join(out)


def background(width=1200, height=1084):
    defs = Defs("bg")
    floor = defs.linear(0, 0, 0, 150, [(0, "#142330"), (1, FLOOR)])
    sides = defs.linear(0, 0, width, 0, [(0, "#000000", 0.22), (0.12, "#000000", 0), (0.88, "#000000", 0),
                                          (1, "#000000", 0.22)])
    out = [rect(0, 0, width, height, fill=FLOOR), rect(0, 0, width, 150, fill=floor),
           rect(0, 0, width, height, fill=sides)]
    # Header: the mark and the name in the title's box (22, 21, 242 x 26).
    out.append(logo_mark(22, 22, 24))
    size, tracking = 21, 1.6
    baseline = centred_baseline(34, size)
    out.append(text_path("MOTIF", size, 56, baseline, TEXT, tracking=tracking))
    keeper_x = 56 + text_width("MOTIF ", size, tracking=tracking) + tracking
    out.append(text_path("KEEPER", size, keeper_x, baseline, ACCENT, tracking=tracking))
    end = keeper_x + text_width("KEEPER", size, tracking=tracking)
    if end > 22 + 242:
        raise ValueError("the name does not fit the title box")
    # What the keyboards do besides playing, where the header has room.
    for line, text in enumerate(("Drop MIDI files on a key \u00b7 drag clips between keys and layers",
                                 "Ctrl+C / Ctrl+V copy and paste clips \u00b7 Ctrl+Z undo")):
        out.append(text_path(text, 9, width - 21, 30 + 13 * line, TEXT_DIM, style="regular", anchor="end"))
        if width - 21 - text_width(text, 9, style="regular") < 920:
            raise ValueError("the header hint runs into the resampling switch")
    # The option strip sits on a panel.
    out.append(rect(20.5, 68.5, width - 41, 69, 12, fill=PANEL, stroke=PANEL_STROKE, stroke_width=1))
    return document(width, height, out, defs)


# ---------------------------------------------------------------------------
# Option strip and its sections
# ---------------------------------------------------------------------------

# Section bounds in the strip, as laid out (x, width).
SECTION_SPANS = [(40, 136), (196, 133), (378, 164), (562, 133), (716, 80), (816, 145), (1010, 150)]


def options_strip(width=1200, height=47):
    out = []
    for (x1, w1), (x2, _) in zip(SECTION_SPANS, SECTION_SPANS[1:]):
        gap_centre = round((x1 + w1 + x2) / 2) + 0.5
        out.append(path(f"M{number(gap_centre)} 9V38", stroke=PANEL_STROKE, stroke_width=1, cap="butt"))
    return document(width, height, out)


def track(x, y, w, h):
    """The groove under a group of radio segments."""
    return rect(x + 0.5, y + 0.5, w - 1, h - 1, CONTROL_RADIUS, fill=FIELD, stroke=LINE, stroke_width=1)


def section(width, height, text=None, header_cy=4.5, tracks=()):
    out = []
    if text:
        out.append(header(text, 0, header_cy))
    for t in tracks:
        out.append(track(*t))
    return document(width, height, out)


# ---------------------------------------------------------------------------
# Dialogs
# ---------------------------------------------------------------------------

def card(x, y, w, h, fid):
    return (soft_shadow(x, y + 6, w, h, CARD_RADIUS, 12, 0.55, fid)
            + rect(x + 0.5, y + 0.5, w - 1, h - 1, CARD_RADIUS, fill="#172632", stroke="#2e4353", stroke_width=1)
            + path(f"M{number(x + CARD_RADIUS)} {number(y + 1.5)}H{number(x + w - CARD_RADIUS)}", stroke="#ffffff",
                   stroke_width=1, opacity=0.06))


def save_dialog(width=304, height=224):
    """"Save Sketch": a name field (drawn by the layout) and two buttons."""
    out = [card(24, 20, 256, 186, "shadow")]
    out.append(text_path("Save Sketch", 16, width / 2, 56, TEXT, anchor="middle"))
    out.append(text_path("Saved to your user presets", 9.5, width / 2, 73, TEXT_MUTED, style="regular",
                         anchor="middle"))
    out.append(text_path("NAME", 7.2, 67, 90, TEXT_DIM, tracking=0.9))
    return document(width, height, out)


def confirm_dialog(width=1200, height=1079):
    """Asks before unsaved changes are replaced by another preset."""
    out = [rect(0, 0, width, height, fill="#060b10", opacity=0.62)]
    out.append(card(456, 58, 288, 128, "shadow"))
    out.append(text_path("Save Changes?", 17, 600, 96, TEXT, anchor="middle"))
    out.append(text_path("This sketch has unsaved changes.", 10.5, 600, 116, TEXT_MUTED, style="regular",
                         anchor="middle"))
    return document(width, height, out)


# ---------------------------------------------------------------------------
# Modifier legends: shown under a key while clips are dragged or pasted
# ---------------------------------------------------------------------------

def keycap(x, cy, text):
    size = 7
    w = text_width(text, size, tracking=0.6) + 10
    return (rect(x + 0.5, cy - 7.5, w, 15, 4, fill="#223442", stroke=LINE_HOVER, stroke_width=1)
            + path(f"M{number(x + 3)} {number(cy + 6.6)}H{number(x + w - 2)}", stroke="#000000", stroke_width=1,
                   opacity=0.25)
            + text_path(text, size, x + 0.5 + w / 2, centred_baseline(cy, size), TEXT, tracking=0.6,
                        anchor="middle")), w


def legend(rows, width=259, height=94):
    """A callout pointing up at the key, listing what each modifier key does."""
    out = []
    c = width / 2
    body = (f"M{number(c)} 0.8L{number(c + 7)} 7.5H{number(width - 10.5)}A10 10 0 0 1 {number(width - 0.5)} 17.5"
            f"V{number(height - 10.5)}A10 10 0 0 1 {number(width - 10.5)} {number(height - 0.5)}H10.5"
            f"A10 10 0 0 1 0.5 {number(height - 10.5)}V17.5A10 10 0 0 1 10.5 7.5H{number(c - 7)}Z")
    out.append(path(body, fill="#0f1a23", stroke="#3a5163", stroke_width=1))
    keys_x = 14
    caps = [keycap(keys_x, 0, k)[1] for k, _, _ in rows]
    text_x = keys_x + max(caps) + 10
    for i, (key, action, detail) in enumerate(rows):
        cy = 26 + i * 22.5
        cap_markup, _ = keycap(keys_x, cy, key)
        out.append(cap_markup)
        base = centred_baseline(cy, 10.5)
        out.append(text_path(action, 10.5, text_x, base, TEXT, style="bold"))
        dx = text_width(action, 10.5) + 6
        out.append(text_path(detail, 9, text_x + dx, base, TEXT_MUTED, style="regular"))
        if text_x + dx + text_width(detail, 9, style="regular") > width - 12:
            raise ValueError(f"legend row {action!r} is too long")
    return document(width, height, out)


def drag_legend():
    return legend([("CTRL", "Duplicate", "keep the originals"),
                   ("ALT", "Merge", "into the clips there"),
                   ("SHIFT", "Keep pitch", "don't transpose")])


def paste_hint():
    return legend([("CTRL V", "Paste Replace", "on the selected keys"),
                   ("ALT V", "Paste Merge", "into their clips"),
                   ("SHIFT", "Keep pitch", "don't transpose")])
