#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 30), starting from
# the sample seeds and the kept regression inputs. Any finding fails the run.
#   bash fuzz/run-fuzzers.sh 600     # the long run by hand: ten minutes a target
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-30}
BUILD=build-fuzz
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQUILL_FUZZ=ON -DQUILL_WERROR=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$BUILD/fuzz/make_seeds" "$WORK/seeds"
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
# The PNG reader, the replace planner and the comparison run for half the time: their inputs
# reach code that the PNG encoder's and the image's targets cover too.
for pair in image_fuzzer:image picture_fuzzer:picture menu_fuzzer:menu png_encode_fuzzer:png \
  langpack_fuzzer:langpack png_reader_fuzzer:png replace_plan_fuzzer:replace \
  compare_fuzzer:image; do
  target=${pair%%:*}
  seeds=${pair##*:}
  seconds=$SECONDS_PER_TARGET
  case $target in png_reader_fuzzer | replace_plan_fuzzer | compare_fuzzer) seconds=$(((SECONDS_PER_TARGET + 1) / 2)) ;; esac
  corpus="$WORK/corpus-$target"
  mkdir -p "$corpus"
  [ -d "$WORK/seeds/$seeds" ] && cp "$WORK/seeds/$seeds"/* "$corpus"/
  [ "$seeds" = png ] && cp tests/data/pngsuite/*.png "$corpus"/ 2>/dev/null || true
  [ -d "fuzz/regressions/$target" ] && cp "fuzz/regressions/$target"/* "$corpus"/ 2>/dev/null || true
  dict=()
  [ -f "fuzz/$seeds.dict" ] && dict=(-dict="fuzz/$seeds.dict")
  echo "-- $target for ${seconds}s"
  if ! "$BUILD/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=4096 "${dict[@]}" \
      -timeout=10 -artifact_prefix="$WORK/" -print_final_stats=0 "$corpus" >"$WORK/$target.log" 2>&1; then
    echo "FINDING in $target:"
    tail -n 60 "$WORK/$target.log"
    mkdir -p fuzz/findings
    cp "$WORK"/crash-* "$WORK"/timeout-* "$WORK"/oom-* fuzz/findings/ 2>/dev/null || true
    status=1
  else
    grep -E '^#[0-9]+.*(DONE|pulse)' "$WORK/$target.log" | tail -n 1 || true
  fi
done
exit $status
