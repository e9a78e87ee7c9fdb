#!/usr/bin/env bash
# The page's tests: builds it (scripts/web-build.sh) and runs the Playwright tests of web/tests
# in Debian's Chromium on build-web/dist/quillrake.html opened from disk, against the Linux
# quillrake-cli (build/). Screenshots go to build-web/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/web-build.sh
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_WERROR=ON \
    -DBUILD_TESTING=ON -DQUILL_BENCH=ON >/dev/null
fi
nice -n 10 cmake --build build -j "$(nproc)" --target quillrake-cli >/dev/null
echo "== page tests in Chromium (at $SECONDS s)"
mkdir -p build-web/screenshots
cd web
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npx playwright test
echo "Page tests: $SECONDS s"
