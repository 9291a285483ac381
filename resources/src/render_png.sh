#!/usr/bin/env bash
# Renders every PNG image of the interface from its SVG source in
# resources/src/png, then shrinks the files losslessly. Pictures are drawn
# scaled into their elements: small ones are rendered at twice the layout size
# (sharp on dense screens), the two that cover the whole window at 1.5 times,
# the largest the window gets, so that each open editor holds about 23 MB of
# decoded pixels for them rather than 42 MB.
# Needs rsvg-convert (Debian: librsvg2-bin) and optipng.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
assets="$here/../assets"

for source in "$here"/png/*.svg; do
    name="$(basename "$source" .svg)"
    case "$name" in
        background|confirm_change_preset) zoom=1.5 ;;
        *) zoom=2 ;;
    esac
    rsvg-convert --zoom "$zoom" --format png --output "$assets/$name.png" "$source"
    optipng -quiet -o5 -strip all "$assets/$name.png"
done
