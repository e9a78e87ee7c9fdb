#!/usr/bin/env bash
# Screenshots of the window as a user sees it: the window tests run under a virtual X server
# with a window manager (openbox), and every screenshot they take is grabbed from the screen,
# frame and title bar included, into build/screenshots-x11/ (or the folder given).
#   bash scripts/window-screenshots.sh [FOLDER] [TEST FUNCTION...]
# Test functions named need QUILL_TEST_CLASSES=CLASS (the class that has them).
# Needs a built build/src/app/quillrake_window_tests, and xvfb and openbox (Debian packages).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshots-x11}")
shift || true
tests=$PWD/build/src/app/quillrake_window_tests
[ -x "$tests" ] || { echo "build the window tests first (quillrake_window_tests)" >&2; exit 1; }
for tool in xvfb-run openbox; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install xvfb openbox)" >&2; exit 1; }
done
mkdir -p "$out"
export QUILL_SCREENSHOTS="$out" QUILL_WHOLE_SCREEN=1 QT_QPA_PLATFORM=xcb
xvfb-run -a -s '-screen 0 1600x1000x24' bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
  status=0
  "$0" "$@" || status=$?
  kill "$wm" 2>/dev/null || true
  exit "$status"
' "$tests" "$@"
echo "screenshots in $out"
