#!/usr/bin/env bash
# Puts every icon of the corpus into two pictures of the sample image with `replace --fit
# --free` at the default quality floor: one of 108 bytes, where no icon fits above the floor,
# and one of 824 bytes, where some do. The sample has erased space, so every result should stay
# at or above the floor, in place or moved. Prints, for each place, how many moved and stayed,
# the lowest quality and how many fell below the floor (the target: none).
# Usage: bench/fit-floor.sh [BUILD]   (BUILD: the build folder, build by default)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
cmake --build "$BUILD" --target quillrake-cli >/dev/null
CLI="$BUILD/quillrake-cli"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$CLI" sample "$WORK/demo.raw" >/dev/null
FLOOR=80 # the default of --min-quality, named here so that the figure says what it measured
for index in 0 1; do
  place=$("$CLI" list "$WORK/demo.raw" --pack 1 | awk -v row=$((index + 3)) 'NR == row { print $NF }')
  for f in bench/corpus/tango-32/*.png; do
    "$CLI" replace "$WORK/demo.raw" --pack 1 --index "$index" "$f" --fit --free \
      --min-quality "$FLOOR" --json --out "$WORK/out.raw" 2>/dev/null | tr -d ' \n' |
      grep -o '"moved":[a-z]*\|"quality":[0-9]*' | tr '\n' ' ' || echo "refused"
    echo
  done | awk -v floor="$FLOOR" -v place="$place" '
    /refused/ { refused++; next }
    { moved += ($1 == "\"moved\":true"); split($2, q, ":"); n++
      if (n == 1 || q[2] < low) low = q[2]
      below += (q[2] < floor) }
    END { printf "place of %d bytes, %d pictures: %d moved, %d in place, %d refused; " \
            "lowest quality %d, %d below the floor of %d\n",
            place, n + refused, moved, n - moved, refused, low, below, floor }'
done
