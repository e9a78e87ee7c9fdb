#!/usr/bin/env bash
# A whole theme put back, as a theme maker does it: the large workload with erased space after
# each pack (as a flash keeps it), exported with `export --all`; COUNT of its PNGs replaced by
# the corpus' artwork of the same sizes (quillrake_theme_art: icons with alpha, emoji, photos,
# black-and-white drawings); then `import --fit --free --keep-going`, timed. Prints how many
# pictures were placed, refused and moved, the lowest and the median quality, and the time.
# Usage: bench/theme.sh [BUILD] [COUNT] [ERASED]
#   BUILD: the build folder (build); COUNT: pictures replaced (350); ERASED: erased bytes after
#   each pack (65536). Extra options for import go in THEME_IMPORT_OPTIONS.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
COUNT=${2:-350}
ERASED=${3:-65536}
cmake --build "$BUILD" --target quillrake-cli quillrake_workload quillrake_theme_art >/dev/null
CLI="$BUILD/quillrake-cli"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/theme.XXXXXX")
# THEME_KEEP=1 keeps the folder (the image, the theme, result.json) for a look afterwards.
trap '[ -n "${THEME_KEEP:-}" ] && echo "kept $WORK" || rm -rf "$WORK"' EXIT
"$BUILD/bench/quillrake_workload" --erased "$ERASED" "$WORK/image.raw"
"$CLI" export "$WORK/image.raw" --out "$WORK/theme" --all >/dev/null
"$BUILD/bench/quillrake_theme_art" "$WORK/image.raw" "$WORK/theme" bench/corpus "$COUNT"
status=0
# shellcheck disable=SC2086
/usr/bin/time -f '%e s wall, %U s user, %S s system, %M KB peak' -o "$WORK/time" \
  "$CLI" import "$WORK/image.raw" "$WORK/theme" --out "$WORK/out.raw" --fit --free --keep-going \
  --json ${THEME_IMPORT_OPTIONS:-} >"$WORK/result.json" 2>"$WORK/stderr" || status=$?
echo "import exit status $status; $(cat "$WORK/time")"
if [ ! -s "$WORK/result.json" ]; then
  echo "no result:"
  head -c 2000 "$WORK/stderr"
  exit 1
fi
python3 - "$WORK/result.json" <<'EOF'
import json, re, statistics, sys
r = json.load(open(sys.argv[1]))
placed = r.get("replaced", [])
refused = r.get("refused", [])
q = sorted(p["quality"] for p in placed)
moved = sum(1 for p in placed if p["moved"])
print(f"placed {len(placed)}, refused {len(refused)}, moved {moved}, "
      f"conflicts {len(r.get('conflicts', []))}, unchanged {r.get('unchanged')}")
if q:
    print(f"quality: lowest {q[0]}, median {statistics.median(q)}, "
          f"below 80: {sum(1 for x in q if x < 80)}")
reasons = {}
for f in refused:
    # What was wrong, without the picture's name and with its figures as N.
    key = re.sub(r"\d+", "N", re.sub(r'^.*?"[^"]*" ', "", f["reason"]))[:100]
    reasons[key] = reasons.get(key, 0) + 1
for k, n in sorted(reasons.items(), key=lambda kv: -kv[1])[:5]:
    print(f"  refused {n}: {k}")
EOF
