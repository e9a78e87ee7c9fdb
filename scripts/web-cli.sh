#!/usr/bin/env bash
# Builds quillrake-cli for Node (WebAssembly, build-web/cli/quillrake-cli.js with its .wasm
# beside it; run it as: node quillrake-cli.js ARGS...) and the web page's core (quillrake-web.js
# and .wasm there, which the page's build takes in) over the libraries of scripts/web-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/web-deps.sh

SOURCE="$(pwd)"
BUILD="$SOURCE/build-web/cli"
export NODE_PATH=/usr/share/nodejs
# ./test's compiler cache takes no emcc as its compiler: emcc hands it the clang that it runs
# instead, so that objects compiled before, by this clone or another, come from the cache.
if [ "${CMAKE_CXX_COMPILER_LAUNCHER:-}" = ccache ]; then
  export EM_COMPILER_WRAPPER=ccache
fi
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
echo "== WebAssembly build of quillrake-cli and the page's core (at $SECONDS s)"
# A build folder configured from another copy of the sources starts afresh.
if [ -f "$BUILD/CMakeCache.txt" ] &&
  ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$SOURCE" "$BUILD/CMakeCache.txt"; then
  rm -rf "$BUILD"
fi
cmake --no-warn-unused-cli -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQUILL_APP=OFF -DQUILL_BENCH=OFF -DQUILL_WERROR=ON >/dev/null
# emcc is heavy and the machine is shared: two jobs at most.
nice -n 10 cmake --build "$BUILD" -j "$(($(nproc) < 2 ? $(nproc) : 2))" --target quillrake-cli quillrake-web
