"""Text set as SVG path outlines, so labels look the same in every SVG reader.

Glyph outlines, advances and pair kerning come from the embedded font files
(fontTools reads them). Positions are in SVG user units; y is the baseline.
"""

from functools import lru_cache
from pathlib import Path

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

ASSETS = Path(__file__).resolve().parents[2] / "assets"
FONT_FILES = {
    "regular": "DMSans-VariableFont_opsz,wght.ttf",
    "bold": "DMSans-Bold.ttf",
}


def number(value):
    text = f"{value:.2f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


class Face:
    def __init__(self, path):
        self.font = TTFont(str(path))
        self.glyphs = self.font.getGlyphSet()
        self.cmap = self.font.getBestCmap()
        self.units_per_em = self.font["head"].unitsPerEm
        self.metrics = self.font["hmtx"].metrics
        self.cap_height = self.font["OS/2"].sCapHeight / self.units_per_em
        self.kerning = self._read_pair_kerning()

    def _read_pair_kerning(self):
        """First-glyph -> second-glyph -> x advance change, from the GPOS "kern" feature."""
        pairs = {}
        if "GPOS" not in self.font:
            return pairs
        table = self.font["GPOS"].table
        lookups = set()
        for record in table.FeatureList.FeatureRecord:
            if record.FeatureTag == "kern":
                lookups.update(record.Feature.LookupListIndex)
        for index in sorted(lookups):
            lookup = table.LookupList.Lookup[index]
            for sub in lookup.SubTable:
                kind = lookup.LookupType
                if kind == 9:  # extension: the real subtable is wrapped
                    kind, sub = sub.ExtensionLookupType, sub.ExtSubTable
                if kind == 2:
                    self._add_pair_subtable(sub, pairs)
        return pairs

    @staticmethod
    def _add_pair_subtable(sub, pairs):
        coverage = sub.Coverage.glyphs
        if sub.Format == 1:
            for first, pair_set in zip(coverage, sub.PairSet):
                for record in pair_set.PairValueRecord:
                    value = getattr(record.Value1, "XAdvance", 0) if record.Value1 else 0
                    if value:
                        pairs.setdefault(first, {}).setdefault(record.SecondGlyph, value)
        elif sub.Format == 2:
            class1 = sub.ClassDef1.classDefs
            class2 = sub.ClassDef2.classDefs
            seconds = {}
            for glyph, cls in class2.items():
                seconds.setdefault(cls, []).append(glyph)
            for first in coverage:
                row = sub.Class1Record[class1.get(first, 0)]
                for cls, record in enumerate(row.Class2Record):
                    value = getattr(record.Value1, "XAdvance", 0) if record.Value1 else 0
                    if not value or cls == 0:
                        continue
                    for second in seconds.get(cls, []):
                        pairs.setdefault(first, {}).setdefault(second, value)

    def glyph_names(self, text):
        return [self.cmap.get(ord(ch), ".notdef") for ch in text]

    def advances(self, text, size, tracking=0.0):
        """x offset of every glyph and the total width, in user units."""
        scale = size / self.units_per_em
        names = self.glyph_names(text)
        offsets, x = [], 0.0
        for i, name in enumerate(names):
            offsets.append(x)
            x += self.metrics[name][0] * scale
            if i + 1 < len(names):
                x += self.kerning.get(name, {}).get(names[i + 1], 0) * scale + tracking
        return offsets, x

    def width(self, text, size, tracking=0.0):
        return self.advances(text, size, tracking)[1]

    def path(self, text, size, x, baseline, tracking=0.0, anchor="start"):
        """Path data of the text; anchor "start", "middle" or "end" at x."""
        offsets, total = self.advances(text, size, tracking)
        if anchor == "middle":
            x -= total / 2
        elif anchor == "end":
            x -= total
        scale = size / self.units_per_em
        parts = []
        for name, offset in zip(self.glyph_names(text), offsets):
            pen = SVGPathPen(self.glyphs, ntos=number)
            self.glyphs[name].draw(TransformPen(pen, (scale, 0, 0, -scale, x + offset, baseline)))
            parts.append(pen.getCommands())
        return "".join(parts)


@lru_cache(maxsize=None)
def face(style="bold"):
    return Face(ASSETS / FONT_FILES[style])


def text_path(text, size, x, baseline, fill, style="bold", tracking=0.0, anchor="start", opacity=None):
    """A <path> element holding the outlined text."""
    d = face(style).path(text, size, x, baseline, tracking, anchor)
    extra = f' fill-opacity="{number(opacity)}"' if opacity is not None else ""
    return f'<path d="{d}" fill="{fill}"{extra}/>'


def centred_baseline(centre_y, size, style="bold"):
    """Baseline that centres capital letters on centre_y."""
    return centre_y + face(style).cap_height * size / 2


def text_width(text, size, style="bold", tracking=0.0):
    return face(style).width(text, size, tracking)
