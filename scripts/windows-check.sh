#!/usr/bin/env bash
# The Windows check: cross-builds the core, quillrake-cli and the GoogleTest suite for 64-bit
# Windows into build-win/build, runs the tests under wine through CTest, then runs the Windows
# CLI and the Linux one (build/) on the same inputs and compares what they print on standard
# output and error, their exit codes and every file they write, byte for byte.
# With --cli, it only brings build-win/build/quillrake-cli.exe up to date (scripts/package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/windows-deps.sh

SOURCE="$(pwd)"
ROOT="$SOURCE/build-win"
BUILD="$ROOT/build"
JOBS=$(nproc)

echo "== Windows cross build (at $SECONDS s)"
# A build folder configured from another copy of the sources (build-win copied from another
# checkout) would build that copy, with its libraries: it starts afresh.
if [ -f "$BUILD/CMakeCache.txt" ] &&
  ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$SOURCE" "$BUILD/CMakeCache.txt"; then
  rm -rf "$BUILD"
fi
# The native build's optimisation without its debug information, which nothing here reads and
# which costs a quarter of the build's time.
cmake --no-warn-unused-cli -S . -B "$BUILD" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DQUILL_WIN_DEPS="$ROOT/deps" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DQUILL_APP=OFF -DQUILL_BENCH=OFF -DBUILD_TESTING=ON -DQUILL_WERROR=ON >/dev/null
if [ "${1:-}" = --cli ]; then
  nice -n 10 cmake --build "$BUILD" -j "$JOBS" --target quillrake-cli
  exit 0
fi
nice -n 10 cmake --build "$BUILD" -j "$JOBS"

# The Linux CLI to compare with: the native build's, built here when ./test has not.
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_WERROR=ON \
    -DBUILD_TESTING=ON -DQUILL_BENCH=ON >/dev/null
fi
nice -n 10 cmake --build build -j "$JOBS" --target quillrake-cli >/dev/null

# wine: a prefix of its own under build-win, no debug output, no Mono or Gecko installers,
# UTF-8 command lines. One server lives for the whole run: wine programs that start while
# another one's server is shutting down fail at random ("wine client error").
export WINEPREFIX="$ROOT/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
[ -d "$WINEPREFIX" ] || echo "== wine prefix in $WINEPREFIX (at $SECONDS s)"
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p </dev/null >/dev/null 2>&1 || true
trap '"$WINESERVER" -k 2>/dev/null || true' EXIT
# The first wine program sets up the prefix when it is new and starts wine's own services,
# which stay for the server's lifetime holding that program's standard handles: here they
# hold /dev/null, not the pipe through which CTest reads the test list and then waits.
"$WINE" wineboot </dev/null >/dev/null 2>&1

echo "== tests under wine (at $SECONDS s)"
# A test program that wine fails to start is started again once; the native runs stay strict.
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --repeat until-pass:2

echo "== Windows CLI against Linux CLI (at $SECONDS s)"
CMP="$ROOT/compare"
rm -rf "$CMP"
mkdir -p "$CMP/linux" "$CMP/windows" "$CMP/common"
LINUX_CLI="$SOURCE/build/quillrake-cli"
WINDOWS_CLI="$BUILD/quillrake-cli.exe"

# Runs one case in both folders: run NAME [< STDIN] ARGS... Standard output goes to NAME.out,
# standard error to NAME.err and the exit code to NAME.rc; files that the command writes stay
# in the folder.
run() {
  local name=$1 input=/dev/null
  shift
  if [ "${1:-}" = "<" ]; then
    input=$2
    shift 2
  fi
  local side rc
  for side in linux windows; do
    rc=0
    if [ "$side" = linux ]; then
      (cd "$CMP/$side" && "$LINUX_CLI" "$@" <"$input" >"$name.out" 2>"$name.err") || rc=$?
    else
      # quillrake-cli never fails without a message; a run that exits non-zero printing
      # nothing did not start (wine, busy machine: it happens about once in a few hundred
      # runs) and is run again, at most twice.
      local attempt
      for attempt in 1 2 3; do
        rc=0
        (cd "$CMP/$side" && "$WINE" "$WINDOWS_CLI" "$@" <"$input" >"$name.out" 2>"$name.err") ||
          rc=$?
        if [ "$rc" = 0 ] || [ -s "$CMP/$side/$name.out" ] || [ -s "$CMP/$side/$name.err" ]; then
          break
        fi
        echo "wine: $name exited $rc printing nothing (attempt $attempt)" >&2
      done
    fi
    echo "$rc" >"$CMP/$side/$name.rc"
  done
}

OTHER=windows
OTHER_NAME="Windows CLI"
# shellcheck source=scripts/cli-compare-cases.sh
source "$SOURCE/scripts/cli-compare-cases.sh"
echo "Windows check: $SECONDS s"
