"""Small helpers that write SVG markup: shapes, gradients and frame strips.

A frame strip is a root <svg> holding one nested <svg> per frame, stacked top
to bottom. Every frame carries its own width, height, viewBox and fill and
keeps its gradients inside itself, because the interface reads each frame as
a document of its own.
"""

from svgtext import number

SVG_NS = "http://www.w3.org/2000/svg"


def attrs(**values):
    out = []
    for key, value in values.items():
        if value is None:
            continue
        name = key.rstrip("_").replace("_", "-")
        out.append(f'{name}="{number(value) if isinstance(value, float) else value}"')
    return " ".join(out)


def rect(x, y, w, h, r=0, fill="none", stroke=None, stroke_width=None, opacity=None):
    return (f'<rect {attrs(x=float(x), y=float(y), width=float(w), height=float(h), rx=float(r) if r else None, fill=fill, stroke=stroke, stroke_width=float(stroke_width) if stroke_width else None, opacity=float(opacity) if opacity is not None else None)}/>')


def inset_rect(w, h, r, fill="none", stroke=None, stroke_width=1.0, inset=0.0, opacity=None):
    """A rounded rectangle whose stroke lies inside the w x h box."""
    half = stroke_width / 2 if stroke else 0.0
    pad = inset + half
    return rect(pad, pad, w - 2 * pad, h - 2 * pad, max(r - half, 0), fill, stroke,
                stroke_width if stroke else None, opacity)


def circle(cx, cy, r, fill="none", stroke=None, stroke_width=None, opacity=None):
    return (f'<circle {attrs(cx=float(cx), cy=float(cy), r=float(r), fill=fill, stroke=stroke, stroke_width=float(stroke_width) if stroke_width else None, opacity=float(opacity) if opacity is not None else None)}/>')


def path(d, fill="none", stroke=None, stroke_width=None, cap="round", join="round", opacity=None):
    line = {}
    if stroke:
        line = dict(stroke=stroke, stroke_width=float(stroke_width or 1), stroke_linecap=cap, stroke_linejoin=join)
    return f'<path {attrs(d=d, fill=fill, opacity=float(opacity) if opacity is not None else None, **line)}/>'


def group(content, opacity=None, transform=None):
    return f'<g {attrs(opacity=float(opacity) if opacity is not None else None, transform=transform)}>{"".join(content)}</g>'


class Defs:
    """Gradients of one frame, with ids unique within the strip."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.items = []

    def linear(self, x1, y1, x2, y2, stops):
        gid = f"{self.prefix}g{len(self.items)}"
        body = ""
        for stop in stops:
            offset, colour = stop[0], stop[1]
            alpha = f' stop-opacity="{number(stop[2])}"' if len(stop) > 2 else ""
            body += f'<stop offset="{number(offset)}" stop-color="{colour}"{alpha}/>'
        self.items.append(f'<linearGradient id="{gid}" gradientUnits="userSpaceOnUse" '
                          f'x1="{number(x1)}" y1="{number(y1)}" x2="{number(x2)}" y2="{number(y2)}">{body}</linearGradient>')
        return f"url(#{gid})"

    def vertical(self, y1, y2, top, bottom):
        return self.linear(0, y1, 0, y2, [(0, top), (1, bottom)])

    def markup(self):
        return f"<defs>{''.join(self.items)}</defs>" if self.items else ""


def strip(width, height, frames, draw):
    """A frame strip: draw(frame_state, defs) returns the content of one frame."""
    parts = []
    for index, state in enumerate(frames):
        defs = Defs(f"f{index}")
        content = draw(state, defs)
        parts.append(f'<svg x="0" y="{index * height}" width="{width}" height="{height}" '
                     f'viewBox="0 0 {width} {height}" fill="none">{defs.markup()}{content}</svg>')
    total = height * len(frames)
    return (f'<svg xmlns="{SVG_NS}" width="{width}" height="{total}" viewBox="0 0 {width} {total}">\n'
            + "\n".join(parts) + "\n</svg>\n")


def document(width, height, content, defs=None):
    """A plain single-picture SVG (the sources of the PNG images)."""
    return (f'<svg xmlns="{SVG_NS}" width="{width}" height="{height}" viewBox="0 0 {width} {height}">\n'
            + (defs.markup() if defs else "") + "\n".join(content) + "\n</svg>\n")
