#!/usr/bin/env bash
# Median PSNR of the colour reduction at 16 and 64 colours over the icon corpus, against
# pngquant without dithering in the same run (Debian package pngquant).
# Usage: bench/quantiser-psnr.sh [BUILD]   (BUILD: the build folder, build by default)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
cmake --build "$BUILD" --target quillrake_psnr >/dev/null
command -v pngquant >/dev/null || { echo "pngquant is missing (apt-get install pngquant)"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
for k in 16 64; do
  mkdir -p "$WORK/$k"
  for f in bench/corpus/tango-32/*.png; do
    out="$WORK/$k/$(basename "$f")"
    if pngquant --nofs --force --output "$out" "$k" "$f" 2>/dev/null; then echo "$f $out"; fi
  done | "$BUILD/bench/quillrake_psnr" "$k"
done
