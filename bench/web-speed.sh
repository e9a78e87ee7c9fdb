#!/usr/bin/env bash
# The web page's speed on the large workload, in Chromium: opening the image until its first
# pack is listed (target at most 1 s), against the native `quillrake-cli list --pack 0` of the
# same file, and until its first picture shows; "Export all" against the native
# `quillrake-cli export --all --jobs 1` in the same run (target at most 3 ×). Medians of three.
# Usage: bench/web-speed.sh [--at-once]   (builds what is missing: the page, the native CLI and
# workload; --at-once chooses the file as soon as the page has loaded, see web/bench/speed.mjs;
# QUILL_PAGE times another build of the page, one of an earlier commit say)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build-web/dist/quillrake.html ] || bash scripts/web-build.sh
[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quillrake-cli quillrake_workload >/dev/null
ROOT=/dev/shm
[ -d "$ROOT" ] || ROOT=${TMPDIR:-/tmp}
WORK=$(mktemp -d "$ROOT/quill-web-speed.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
build/bench/quillrake_workload "$WORK/large.raw" >/dev/null

median() { sort -n | sed -n 2p; }
native=$(for _ in 1 2 3; do
  rm -rf "$WORK/out"
  start=$(date +%s%N)
  build/quillrake-cli export "$WORK/large.raw" --out "$WORK/out" --all --jobs 1 >/dev/null
  echo $((($(date +%s%N) - start) / 1000000))
done | median)
listing=$(for _ in 1 2 3; do
  start=$(date +%s%N)
  build/quillrake-cli list "$WORK/large.raw" --pack 0 >/dev/null
  echo $((($(date +%s%N) - start) / 1000000))
done | median)
runs=$(for _ in 1 2 3; do node web/bench/speed.mjs "$WORK/large.raw" "$@"; done)
listed=$(echo "$runs" | sed 's/.*"listed_ms":\([0-9]*\).*/\1/' | median)
open=$(echo "$runs" | sed 's/.*"open_ms":\([0-9]*\).*/\1/' | median)
page=$(echo "$runs" | sed 's/.*"export_all_ms":\([0-9]*\).*/\1/' | median)
echo "open until the first pack is listed: $listed ms (target at most 1000 ms);" \
  "native list --pack 0: $listing ms; $(awk -v a="$listed" -v b="$listing" 'BEGIN { printf "%.1f", a / b }') ×"
echo "open until the first picture shows: $open ms"
echo "Export all: $page ms; native export --all --jobs 1: $native ms;" \
  "$(awk -v a="$page" -v b="$native" 'BEGIN { printf "%.2f", a / b }') × (target at most 3 ×)"
