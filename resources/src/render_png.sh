#!/usr/bin/env bash
# Renders every PNG image of the interface from its SVG source in
# resources/src/png at twice the layout size (the window scales up to 1.5x and
# high-density screens double it), then shrinks the files losslessly.
# Needs rsvg-convert (Debian: librsvg2-bin) and optipng.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
assets="$here/../assets"

for source in "$here"/png/*.svg; do
    name="$(basename "$source" .svg)"
    rsvg-convert --zoom 2 --format png --output "$assets/$name.png" "$source"
    optipng -quiet -o5 -strip all "$assets/$name.png"
done
