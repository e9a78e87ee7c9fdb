#!/usr/bin/env bash
# Puts the libraries of the WebAssembly build into build-web/deps, built with Debian's
# emscripten: zlib, libpng, libdeflate and libimagequant from their Debian source packages
# (fetched as the Windows libraries are, scripts/debian-source.sh), and the native CLI11 and
# nlohmann-json headers. Each library is built once per recipe into the per-user cache
# (~/.cache/quillrake/web/) and taken from there by every clone: its key covers its recipe
# below, the helpers and the compiler (and libpng's, zlib's key), so a changed recipe rebuilds
# that library alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --web

ROOT="$(pwd)/build-web"
LIBS="$ROOT/deps"
# Two jobs at most: the machine this runs on is shared, and emcc is heavy.
JOBS=$(($(nproc) < 2 ? $(nproc) : 2))
# Debian's emcc finds Debian's acorn and terser only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs
CC=emcc
AR=emar
CFLAGS=(-O3 -DNDEBUG)
mkdir -p "$ROOT/src"

TARGET=WebAssembly
# shellcheck source=scripts/debian-source.sh
source scripts/debian-source.sh

# Compiles the C files given after the object folder, in parallel, and archives them into
# DEPS/lib/libNAME.a: static_lib NAME OBJDIR FLAGS... -- FILES...
static_lib() {
  local name=$1 objdir=$2 flags=() files=()
  shift 2
  while [ "$1" != "--" ]; do flags+=("$1"); shift; done
  shift
  files=("$@")
  rm -rf "$objdir" && mkdir -p "$objdir"
  printf '%s\0' "${files[@]}" |
    (cd "$objdir" && xargs -0 -n 1 -P "$JOBS" nice -n 10 "$CC" "${CFLAGS[@]}" "${flags[@]}" -c) \
    >"$objdir.log" 2>&1 || { cat "$objdir.log"; return 1; }
  rm -f "$DEPS/lib/lib$name.a"
  "$AR" rcs "$DEPS/lib/lib$name.a" "$objdir"/*.o
}

# --- the recipes, one function per library

recipe_zlib() {
  fetch_source zlib
  local files=()
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
    inftrees trees uncompr zutil; do files+=("$SRC/$f.c"); done
  static_lib z "$ROOT/src/zlib-build" -DHAVE_UNISTD_H -DHAVE_STDARG_H -- "${files[@]}"
  cp "$SRC/zlib.h" "$SRC/zconf.h" "$DEPS/include/"
}

# libpng over the zlib above, with the configuration its own source ships prebuilt.
recipe_libpng() {
  fetch_source libpng1.6
  cp "$SRC/scripts/pnglibconf.h.prebuilt" "$SRC/pnglibconf.h"
  local files=()
  for f in png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans \
    pngwio pngwrite pngwtran pngwutil; do files+=("$SRC/$f.c"); done
  static_lib png16 "$ROOT/src/libpng-build" -I"$LIBS/include" -- "${files[@]}"
  cp "$SRC/png.h" "$SRC/pngconf.h" "$SRC/pnglibconf.h" "$DEPS/include/"
  ln -sf libpng16.a "$DEPS/lib/libpng.a"
}

# libdeflate: the library's C files; the CPU feature files compile to nothing for WebAssembly.
recipe_libdeflate() {
  fetch_source libdeflate
  mapfile -t files < <(find "$SRC/lib" -name '*.c' | sort)
  static_lib deflate "$ROOT/src/libdeflate-build" -I"$SRC" -- "${files[@]}"
  cp "$SRC/libdeflate.h" "$DEPS/include/"
  write_pc libdeflate deflate "$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"\(.*\)"/\1/p' \
    "$SRC/libdeflate.h")"
}

# libimagequant 2.x: the C library alone, sorting with the merge sort of Debian's C library
# (cmake/windows/merge-qsort.c), as the Windows build does, so that it quantises as on Linux.
recipe_libimagequant() {
  fetch_source libimagequant
  mapfile -t files < <(find "$SRC" -maxdepth 1 -name '*.c' ! -name 'example.c' | sort)
  files+=("$(pwd)/cmake/windows/merge-qsort.c")
  static_lib imagequant "$ROOT/src/libimagequant-build" -std=c99 -fno-math-errno \
    -funroll-loops -Wno-attributes -Dqsort=quill_merge_qsort -- "${files[@]}"
  cp "$SRC/libimagequant.h" "$DEPS/include/"
  write_pc imagequant imagequant "$(sed -n 's/^#define LIQ_VERSION_STRING[^"]*"\(.*\)"/\1/p' \
    "$SRC/libimagequant.h")"
}

# What else a library's build depends on: the native packages it is made from, the libraries
# it is compiled against.
inputs() {
  case $1 in
    headers) dpkg-query -W -f='${Version}\n' libcli11-dev nlohmann-json3-dev ;;
    libpng) echo "zlib ${KEY[zlib]}" ;;
    libimagequant) cat cmake/windows/merge-qsort.c ;;
  esac
}

# Shared by every build: the helpers and the compiler.
COMMON=$({
  declare -f prepare_apt fetch_source static_lib write_pc
  echo "${CFLAGS[*]}"
  "$CC" --version
} | sha256sum | cut -c1-16)

build_libraries web headers zlib libpng libdeflate libimagequant
