#!/usr/bin/env bash
# The Node CLI interrupted: SIGINT and SIGTERM at times spread over replace and export --all of
# a large image must leave no temporary or lock file, OUT and its patch the old pair or the new
# one (never one of each), and end the run by the signal with nothing of it left running, even
# when the signal comes as Node starts; a second run writing the same OUT meanwhile is refused. Run by web-check.sh after the Node CLI is built; alone:
#   bash scripts/node-interrupt-check.sh [build-web/cli/quillrake-cli.js]
set -euo pipefail
cd "$(dirname "$0")/.."
CLI="$(realpath "${1:-build-web/cli/quillrake-cli.js}")"
WORK="$(pwd)/build-web/interrupt"
PNGS="$(pwd)/tests/data/pngsuite"
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK"
echo "== Node CLI interrupted (at $SECONDS s)"

node "$CLI" sample demo.raw >/dev/null
# The sample padded with erased bytes to 96 MB, so that writing it takes a while.
size=$(stat -c %s demo.raw)
{
  cat demo.raw
  head -c $((96 * 1024 * 1024 - size)) /dev/zero | tr '\0' '\377'
} >big.raw

# Each run replaces one picture by one of two PNGs in turn, so that it finds the other's pair.
pngs=("$PNGS/basn3p02.png" "$PNGS/basn3p04.png")
replace() { # PNG-NUMBER FOLDER; as the shell's own process: it is the one signalled
  exec node "$CLI" replace big.raw --pack 4 --index 2 "${pngs[$1]}" --free --out "$2/out.raw" \
    --patch "$2/out.vkp"
}
mkdir ref0 ref1
start=$(date +%s%N)
(replace 0 ref0 >/dev/null 2>&1)
took=$((($(date +%s%N) - start) / 1000000))
(replace 1 ref1 >/dev/null 2>&1)
pair() { cat "$1/out.raw" "$1/out.vkp" | md5sum; }
refs=("$(pair ref0)" "$(pair ref1)")

failures=0
fail() {
  echo "$1" >&2
  failures=$((failures + 1))
}
# What is in folder but the files the runs write.
left() { find "$1" -name '.*' ! -name . | sort; }
# The program's processes still running after the one signalled has ended.
running() { pgrep -f -- "$CLI (replace|export|info) " || true; }

mkdir work
cp ref1/out.raw ref1/out.vkp work/
trials=30 signalled=0
for k in $(seq 0 $((trials - 1))); do
  signal=INT
  [ $((k % 2)) = 0 ] || signal=TERM
  (replace $((k % 2)) work >/dev/null 2>&1) &
  pid=$!
  # From a tenth of a run to its end.
  sleep "$(awk "BEGIN { print $took * (0.1 + $k / $trials) / 1000 }")"
  kill -"$signal" "$pid" 2>/dev/null || true
  rc=0
  wait "$pid" || rc=$?
  if [ "$rc" -gt 128 ]; then
    signalled=$((signalled + 1))
    [ "$rc" = $((128 + $(kill -l "$signal"))) ] || fail "replace $k: exit $rc after SIG$signal"
  fi
  [ -z "$(running)" ] || fail "replace $k (SIG$signal, exit $rc) left the program running"
  [ -z "$(left work)" ] || fail "replace $k (SIG$signal, exit $rc) left $(left work)"
  now=$(pair work)
  [ "$now" = "${refs[0]}" ] || [ "$now" = "${refs[1]}" ] ||
    fail "replace $k (SIG$signal, exit $rc) left OUT and its patch of different runs"
done
[ "$signalled" -ge $((trials / 3)) ] ||
  fail "only $signalled of $trials replace runs were ended by their signal: too few to tell"

exports=12 exportsSignalled=0
for k in $(seq 0 $((exports - 1))); do
  signal=INT
  [ $((k % 2)) = 0 ] || signal=TERM
  (exec node "$CLI" export big.raw --out all --all >/dev/null 2>&1) &
  pid=$!
  sleep "$(awk "BEGIN { print $took * (0.1 + $k / $exports) / 1000 }")"
  kill -"$signal" "$pid" 2>/dev/null || true
  rc=0
  wait "$pid" || rc=$?
  [ "$rc" -le 128 ] || exportsSignalled=$((exportsSignalled + 1))
  [ -z "$(running)" ] || fail "export $k (exit $rc) left the program running"
  [ ! -d all ] || [ -z "$(left all)" ] || fail "export $k (exit $rc) left $(left all)"
  rm -rf all
done

# Signals as Node starts: the program's own process is made then, and must not outlive the
# one signalled.
starts=30
for k in $(seq 0 $((starts - 1))); do
  signal=INT
  [ $((k % 2)) = 0 ] || signal=TERM
  (exec node "$CLI" info demo.raw >/dev/null 2>&1) &
  pid=$!
  sleep "$(awk "BEGIN { print 0.005 * $k }")"
  kill -"$signal" "$pid" 2>/dev/null || true
  wait "$pid" || true
  [ -z "$(running)" ] || fail "info signalled after $((5 * k)) ms left the program running"
  pkill -f -- "$CLI info " || true
done

# A second run while the first writes (stopped meanwhile, so that it is surely at work): refused
# at once, and the first run's pair is whole.
setsid node "$CLI" replace big.raw --pack 4 --index 2 "${pngs[0]}" --free --out work/out.raw \
  --patch work/out.vkp >/dev/null 2>&1 &
first=$!
for _ in $(seq 1 500); do
  [ ! -e work/.out.raw.quillrake.lock ] || break
  sleep 0.01
done
kill -STOP -- -"$first" 2>/dev/null || true
rc=0
(replace 1 work >/dev/null 2>second.err) || rc=$?
kill -CONT -- -"$first" 2>/dev/null || true
firstRc=0
wait "$first" || firstRc=$?
if [ "$rc" != 1 ] || ! grep -q "is being written by another run" second.err; then
  fail "a second writer of OUT was not refused (exit $rc: $(cat second.err))"
fi
[ "$firstRc" = 0 ] || fail "the first writer of OUT failed (exit $firstRc)"
[ "$(pair work)" = "${refs[0]}" ] || fail "OUT and its patch are not the first writer's pair"
[ -z "$(left work)" ] || fail "two writers left $(left work)"

echo "Node CLI: $signalled of $trials replace runs and $exportsSignalled of $exports exports" \
  "ended by a signal, $failures failures ($SECONDS s)"
[ "$failures" = 0 ]
