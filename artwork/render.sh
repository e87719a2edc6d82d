#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the SVG sources into the PNGs that artwork.qrc compiles in. Run it after changing
# a source and commit both. Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"

render() { # SOURCE SIZE OUTPUT
    mkdir -p "$(dirname "$3")"
    rsvg-convert --width "$2" --height "$2" --keep-aspect-ratio "$1" --output "$3"
}

for image in image1 image-on image-off image-dis; do
    for size in 16 22 24 32 48 64; do
        render "svg/$image.svg" "$size" "png/tray/$image-$size.png"
    done
done
for glyph in ok cancel abort retry ignore no all add remove edit about close info; do
    for size in 16 32; do
        render "svg/glyph-$glyph.svg" "$size" "png/glyphs/$glyph-$size.png"
    done
done
for icon in warning error information question; do
    render "svg/$icon.svg" 48 "png/dialog/$icon.png"
done
mkdir -p png/pictures
rsvg-convert svg/device.svg --output png/pictures/device.png
for size in 16 22 24 32 48 64 128 256; do
    render pellora.svg "$size" "png/app/pellora-$size.png"
done
