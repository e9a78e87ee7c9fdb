#!/usr/bin/env bash
# Puts the libraries of the Windows cross build into build-win/deps: GoogleTest from
# /usr/src/googletest, libpng (over zlib from libz-mingw-w64-dev), libdeflate and libimagequant
# from their Debian source packages, and the native CLI11 and nlohmann-json headers.
# The sources come through `apt-get source` with a private configuration under build-win/apt
# that reads the machine's own Debian entries as deb-src; the machine's apt is left alone.
# Each library is built once per recipe into the per-user cache (scripts/debian-source.sh,
# ~/.cache/quillrake/windows/) and taken from there by every clone: its key covers its recipe
# below, the helpers, the compilers and the toolchain file's building lines, so a changed
# recipe rebuilds that library alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --windows

ROOT="$(pwd)/build-win"
LIBS="$ROOT/deps"
TOOLCHAIN="$(pwd)/cmake/mingw-w64-x86_64.cmake"
JOBS=$(nproc)
TRIPLE=x86_64-w64-mingw32
CC="$TRIPLE-gcc-posix"
AR="$TRIPLE-gcc-ar-posix"
mkdir -p "$ROOT/src"

# The source packages: prepare_apt and fetch_source, with their private apt under $ROOT/apt;
# write_pc and recipe_headers, for a build for TARGET; build_libraries and its cache.
TARGET=Windows
# shellcheck source=scripts/debian-source.sh
source scripts/debian-source.sh

# Configures, builds and installs into DEPS, finding the libraries built before in LIBS.
cmake_build() {  # source dir, build dir, extra options...
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DQUILL_WIN_DEPS="$LIBS" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$DEPS" \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$build.log" 2>&1 || { cat "$build.log"; return 1; }
  nice -n 10 cmake --build "$build" -j "$JOBS" >>"$build.log" 2>&1 || { cat "$build.log"; return 1; }
  cmake --install "$build" >>"$build.log" 2>&1
}

# The Debian copyright file of the source package just fetched, which the Windows zip carries
# (scripts/package.sh): it lies with the library in the cache, not in this clone's sources.
copyright() {  # name
  install -D -m 0644 "$SRC/debian/copyright" "$DEPS/share/licences/$1.txt"
}

# --- the recipes, one function per library

# Its pkg-config files, which nothing reads, would name the folder it was installed into.
recipe_googletest() {
  cmake_build /usr/src/googletest "$ROOT/src/googletest-build" -DINSTALL_GTEST=ON -DBUILD_GMOCK=OFF
  rm -f "$DEPS"/lib/pkgconfig/gtest*.pc
}

# libpng over MinGW-w64's zlib; without its libpng-config scripts, which nothing runs and which
# would name the folder it was installed into.
recipe_libpng() {
  fetch_source libpng1.6
  cmake_build "$SRC" "$ROOT/src/libpng-build" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON
  rm -rf "$DEPS/bin"
  copyright libpng
}

# libdeflate: its own Makefile knows MinGW and names the static library libdeflatestatic.lib.
recipe_libdeflate() {
  fetch_source libdeflate
  nice -n 10 make -C "$SRC" -j "$JOBS" CC="$CC" AR="$AR" libdeflatestatic.lib \
    >"$ROOT/src/libdeflate.log" 2>&1 || { cat "$ROOT/src/libdeflate.log"; return 1; }
  cp "$SRC/libdeflate.h" "$DEPS/include/"
  cp "$SRC/libdeflatestatic.lib" "$DEPS/lib/libdeflate.a"
  write_pc libdeflate deflate "$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"\(.*\)"/\1/p' \
    "$SRC/libdeflate.h")"
  copyright libdeflate
}

# libimagequant 2.x: the C library alone, sorting with Debian's C library's qsort
# (cmake/windows/merge-qsort.c) so that it quantises as on Linux.
recipe_libimagequant() {
  fetch_source libimagequant
  rm -rf "$ROOT/src/libimagequant-build" && mkdir -p "$ROOT/src/libimagequant-build"
  { find "$SRC" -maxdepth 1 -name '*.c' ! -name 'example.c' -print0
    printf '%s\0' "$(pwd)/cmake/windows/merge-qsort.c"; } |
    (cd "$ROOT/src/libimagequant-build" &&
      xargs -0 -n 1 -P "$JOBS" nice -n 10 "$CC" -O3 -std=c99 -DNDEBUG -fno-math-errno \
        -funroll-loops -Wno-attributes -Dqsort=quill_merge_qsort -c)
  rm -f "$DEPS/lib/libimagequant.a"
  "$AR" rcs "$DEPS/lib/libimagequant.a" "$ROOT/src/libimagequant-build"/*.o
  cp "$SRC/libimagequant.h" "$DEPS/include/"
  write_pc imagequant imagequant "$(sed -n 's/^#define LIQ_VERSION_STRING[^"]*"\(.*\)"/\1/p' \
    "$SRC/libimagequant.h")"
  copyright libimagequant
}

# What else a library's build depends on: the native packages it is made from.
inputs() {
  case $1 in
    headers) dpkg-query -W -f='${Version}\n' libcli11-dev nlohmann-json3-dev ;;
    googletest) dpkg-query -W -f='${Version}\n' googletest ;;
    libpng) dpkg-query -W -f='${Version}\n' libz-mingw-w64-dev ;;
    libimagequant) cat cmake/windows/merge-qsort.c ;;
  esac
}

# Shared by every build: the helpers, the compilers, and the toolchain file but for its
# comments and the lines that only find or run what the project builds (pkg-config, wine).
COMMON=$({
  declare -f prepare_apt fetch_source cmake_build write_pc copyright
  "$CC" --version
  "$TRIPLE-g++-posix" --version
  grep -v -E '^[[:space:]]*#|PKG_CONFIG|WINE|EMULATOR' "$TOOLCHAIN"
} | sha256sum | cut -c1-16)

build_libraries windows headers googletest libpng libdeflate libimagequant
