#!/usr/bin/env bash
# The Node check: builds quillrake-cli for WebAssembly into build-web/cli (scripts/web-cli.sh)
# and runs it with node beside the Linux one (build/) on the same inputs, comparing what they
# print on standard output and error, their exit codes and every file they write, byte for byte;
# then interrupts the Node CLI while it writes (scripts/node-interrupt-check.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/web-cli.sh

SOURCE="$(pwd)"
JOBS=$(nproc)
# The Linux CLI to compare with: the native build's, built here when ./test has not.
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_WERROR=ON \
    -DBUILD_TESTING=ON -DQUILL_BENCH=ON >/dev/null
fi
nice -n 10 cmake --build build -j "$JOBS" --target quillrake-cli >/dev/null

echo "== Node CLI against Linux CLI (at $SECONDS s)"
CMP="$SOURCE/build-web/compare"
rm -rf "$CMP"
mkdir -p "$CMP/linux" "$CMP/node" "$CMP/common"
LINUX_CLI="$SOURCE/build/quillrake-cli"
NODE_CLI="$SOURCE/build-web/cli/quillrake-cli.js"
export LC_ALL=C.UTF-8

run() {
  local name=$1 input=/dev/null
  shift
  if [ "${1:-}" = "<" ]; then
    input=$2
    shift 2
  fi
  local rc=0
  (cd "$CMP/linux" && "$LINUX_CLI" "$@" <"$input" >"$name.out" 2>"$name.err") || rc=$?
  echo "$rc" >"$CMP/linux/$name.rc"
  rc=0
  (cd "$CMP/node" && node "$NODE_CLI" "$@" <"$input" >"$name.out" 2>"$name.err") || rc=$?
  echo "$rc" >"$CMP/node/$name.rc"
}

OTHER=node
OTHER_NAME="Node CLI"
# shellcheck source=scripts/cli-compare-cases.sh
source "$SOURCE/scripts/cli-compare-cases.sh"
# Signals while the Node CLI writes, and two runs writing one OUT.
bash "$SOURCE/scripts/node-interrupt-check.sh"
echo "Node check: $SECONDS s"
