#!/usr/bin/env bash
# Regenerates every asset we author: the layout document, the SVG pictures,
# the SVG sources of the PNG images and the PNG images themselves.
# Needs python3 with fontTools, rsvg-convert and optipng
# (Debian: python3-fonttools librsvg2-bin optipng).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

python=""
for candidate in python3 /usr/bin/python3; do
    if command -v "$candidate" >/dev/null 2>&1 && "$candidate" -c "import fontTools" 2>/dev/null; then
        python="$candidate"
        break
    fi
done
if [ -z "$python" ]; then
    echo "needs python3 with fontTools (Debian: python3-fonttools)" >&2
    exit 1
fi

"$python" "$here/make_layout.py"
"$python" "$here/artwork/make_artwork.py"
"$here/render_png.sh"
