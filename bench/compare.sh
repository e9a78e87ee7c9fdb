#!/usr/bin/env bash
# Whole runs of `quillrake-cli apply`, `diff` and `map` over the large workload, beside what
# they cannot do without in the same run: reading the two files (`cat`), and
# loading the image and finding its packs (`info`). The patch is a whole theme's size: 128,000
# lines of 16 bytes spread over the pictures, so that diff decodes most of them twice.
# Usage: bench/compare.sh [BUILD_DIR]   (default: build; needs the benchmarks built)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
ROOT=/dev/shm
[ -d "$ROOT" ] || ROOT=${TMPDIR:-/tmp}
WORK=$(mktemp -d "$ROOT/quill-compare.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
"$BUILD/bench/quillrake_workload" "$WORK/large.raw"
CLI="$BUILD/quillrake-cli"

# 128,000 runs of 16 bytes inside the pictures (the map's), 200 bytes apart, each inverted.
"$CLI" map "$WORK/large.raw" --json >"$WORK/map.json"
python3 - "$WORK/large.raw" "$WORK/map.json" "$WORK/theme.vkp" <<'PY'
import json, sys
data = open(sys.argv[1], 'rb').read()
regions = json.load(open(sys.argv[2]))['regions']
base = 0x44000000
spots = []
for r in regions:
    if r['kind'] != 'pictures':
        continue
    start = int(r['address'], 16) - base
    spots.extend(range(start + 64, start + r['bytes'] - 16, 200))
step = len(spots) / 128000
with open(sys.argv[3], 'w', newline='') as out:
    out.write('; 128,000 lines\r\n')
    for k in range(128000):
        at = spots[int(k * step)]
        old = data[at:at + 16]
        new = bytes(b ^ 0xFF for b in old)
        out.write('%08X: %s %s\r\n' % (base + at, old.hex().upper(), new.hex().upper()))
PY

# The median of three runs' seconds.
median() {
  local times=()
  for _ in 1 2 3; do
    /usr/bin/time -f "%e" -o "$WORK/time" "$@" >/dev/null 2>&1 || true
    times+=("$(tail -n 1 "$WORK/time")")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 2p
}
echo "apply (128,000 lines): $(median "$CLI" apply "$WORK/large.raw" "$WORK/theme.vkp" --out "$WORK/new.raw") s"
echo "  pictures it changes: $("$CLI" diff "$WORK/large.raw" "$WORK/new.raw" | head -n 1)"
echo "  info of the image alone: $(median "$CLI" info "$WORK/large.raw") s"
echo "diff of the two images: $(median "$CLI" diff "$WORK/large.raw" "$WORK/new.raw") s"
echo "  reading the two files (cat): $(median cat "$WORK/large.raw" "$WORK/new.raw") s"
echo "map: $(median "$CLI" map "$WORK/large.raw") s"
echo "map --png: $(median "$CLI" map "$WORK/large.raw" --png "$WORK/map.png") s"
