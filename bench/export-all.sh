#!/usr/bin/env bash
# Whole runs of `quillrake-cli export --all` over the large workload into memory-backed
# storage, beside their limit measured in the same run: zlib level 7 alone on one core over the
# same Sub-filtered rows (the benchmark BM_ZlibLevel7LargeLimit). Peak memory beside that of
# loading the image alone (`info`).
# Usage: bench/export-all.sh [BUILD_DIR]   (default: build; needs the benchmarks built)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
ROOT=/dev/shm
[ -d "$ROOT" ] || ROOT=${TMPDIR:-/tmp}
WORK=$(mktemp -d "$ROOT/quill-export-all.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

"$BUILD/bench/quillrake_workload" "$WORK/large.raw"
CLI="$BUILD/quillrake-cli"

# Prints "<seconds> <peak KB>" of one run of the command.
measure() {
  /usr/bin/time -f "%e %M" -o "$WORK/time" "$@" >/dev/null
  cat "$WORK/time"
}

zlib=$("$BUILD/bench/quillrake_bench" --benchmark_filter='^BM_ZlibLevel7LargeLimit' \
  --benchmark_format=csv 2>/dev/null | awk -F, '/ZlibLevel7LargeLimit/ {print $3 / 1000}')
echo "zlib level 7 alone, one core: ${zlib} s"
read -r _ loaded < <(measure "$CLI" info "$WORK/large.raw")
echo "load alone (info): peak $((loaded / 1024)) MB"
for jobs in 0 1; do
  args=()
  [ "$jobs" -ne 0 ] && args=(--jobs "$jobs")
  rm -rf "$WORK/out"
  read -r seconds peak < <(measure "$CLI" export "$WORK/large.raw" --all --out "$WORK/out" "${args[@]}")
  echo "export --all ${args[*]:---jobs per core}: ${seconds} s" \
    "($(awk -v a="$seconds" -v b="$zlib" 'BEGIN {printf "%.2f", a / b}') x zlib)," \
    "peak $((peak / 1024)) MB, $(((peak - loaded) / 1024)) MB above the loaded image"
done
