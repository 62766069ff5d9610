#!/usr/bin/env bash
# Renders the icon drawings in src/ to the PNG sizes the viewer's resource file lists (the program
# picture also at 64 for the splash and the about box). Needs rsvg-convert (librsvg2-bin). Run
# after changing a drawing; the PNGs are kept in the tree.
set -euo pipefail
cd "$(dirname "$0")"
for svg in src/*.svg; do
  name=$(basename "$svg" .svg)
  sizes="16 24 32"
  [ "$name" = siteview ] && sizes="$sizes 64"
  for size in $sizes; do
    rsvg-convert -w "$size" -h "$size" "$svg" -o "$name-$size.png"
  done
done
