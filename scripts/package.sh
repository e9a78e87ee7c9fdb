#!/usr/bin/env bash
# Makes the release artefacts into dist/:
#   quillrake_VERSION_ARCH.deb               the window and quillrake-cli for Debian 12, from the
#                                            Release build with default options (build-release/)
#   quillrake-VERSION-windows-x86_64.zip     the Windows quillrake-cli.exe as the Windows check
#                                            builds it (build-win/build/), with the licence texts
#                                            of Quillrake and of every library linked into it
#   quillrake-VERSION-src.tar.gz             the sources of the commit checked out (git archive)
# Each build is brought up to date first (made when missing); ./test has just made both, so
# nothing is built twice there. --no-windows leaves the zip out.
# The version is the one of the project() line of CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
WINDOWS=1
for arg in "$@"; do
  case $arg in
    --no-windows) WINDOWS=0 ;;
    *) echo "usage: $0 [--no-windows]" >&2; exit 2 ;;
  esac
done
bash scripts/deps.sh --package
umask 022

VERSION=$(sed -n 's/^project(Quillrake VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$VERSION" ] || { echo "No version in the project() line of CMakeLists.txt" >&2; exit 1; }
ARCH=$(dpkg --print-architecture)
MAINTAINER="Quillrake maintainers <maintainers@users.noreply.c-seed-76e94f9f.example>"
# Dates inside the artefacts: the commit's, so that the same commit packs to the same files.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH
DIST="$(pwd)/dist"
mkdir -p "$DIST"

# --- the Debian package

echo "== quillrake_${VERSION}_${ARCH}.deb"
if [ ! -f build-release/CMakeCache.txt ]; then
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ >/dev/null
fi
cmake --build build-release -j "$(nproc)" >/dev/null
WORK="$(pwd)/build-release/deb"
ROOT="$WORK/root"
rm -rf "$WORK"
mkdir -p "$ROOT/DEBIAN" "$WORK/debian"
DESTDIR="$ROOT" cmake --install build-release --prefix /usr >/dev/null
for f in "$ROOT/usr/bin/"*; do
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "$f"
done
gzip -9n "$ROOT/usr/share/man/man1/"*.1
DOC="$ROOT/usr/share/doc/quillrake"
mkdir -p "$DOC"
YEAR=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y)
cat >"$DOC/copyright" <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Quillrake

Files: *
Copyright: $YEAR Quillrake maintainers
License: GPL-3+
 This program is free software: you can redistribute it and/or modify it under the terms of
 the GNU General Public License as published by the Free Software Foundation, either version 3
 of the License, or (at your option) any later version.
 .
 This program is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY;
 without even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See
 the GNU General Public License for more details.
 .
 On Debian systems, the complete text of the GNU General Public License version 3 can be found
 in "/usr/share/common-licenses/GPL-3".
COPYRIGHT
{
  printf 'quillrake (%s) unstable; urgency=medium\n\n' "$VERSION"
  printf '  * Quillrake %s, built from its own sources.\n\n' "$VERSION"
  printf ' -- %s  %s\n' "$MAINTAINER" "$(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$DOC/changelog.gz"

# Depends: the packages of the shared libraries that the programs load, as dpkg-shlibdeps
# finds them (it reads a debian/control, which the scratch folder provides).
printf 'Source: quillrake\n\nPackage: quillrake\nArchitecture: any\n' >"$WORK/debian/control"
DEPENDS=$(cd "$WORK" && dpkg-shlibdeps -O "$ROOT/usr/bin/quillrake" "$ROOT/usr/bin/quillrake-cli" |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$DEPENDS" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }
cat >"$ROOT/DEBIAN/control" <<CONTROL
Package: quillrake
Version: $VERSION
Architecture: $ARCH
Maintainer: $MAINTAINER
Installed-Size: $(du -sk --exclude=DEBIAN "$ROOT" | cut -f1)
Depends: $DEPENDS
Section: graphics
Priority: optional
Description: look at, export and change the pictures of firmware flash images
 Quillrake opens a flash image of a device's firmware (a .raw dump), finds its
 table of picture packs, lists every picture with its size, storage kind and
 address, decodes the four storage kinds and saves the pictures as PNG. It can
 encode a PNG back, replace pictures into a new image file with patch lines of
 the change, browse the main-menu tree with a language pack and convert patch
 lines.
 .
 This package holds the window, quillrake, and the command line,
 quillrake-cli, which runs the same core without a window.
CONTROL
(cd "$ROOT" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$ROOT/DEBIAN/control" "$ROOT/DEBIAN/md5sums"
DEB="$DIST/quillrake_${VERSION}_${ARCH}.deb"
dpkg-deb --root-owner-group -Zxz --build "$ROOT" "$DEB.tmp" >/dev/null
mv "$DEB.tmp" "$DEB"

# --- the Windows zip

if [ "$WINDOWS" = 1 ]; then
  NAME="quillrake-$VERSION-windows-x86_64"
  echo "== $NAME.zip"
  bash scripts/windows-check.sh --cli >/dev/null
  WORK="$(pwd)/build-win/package"
  rm -rf "$WORK"
  mkdir -p "$WORK/$NAME/licences"
  # Without its symbol table, which nothing on Windows reads: half the size.
  x86_64-w64-mingw32-strip -o "$WORK/$NAME/quillrake-cli.exe" build-win/build/quillrake-cli.exe
  cp README.md "$WORK/$NAME/README.md"
  cp LICENSE "$WORK/$NAME/LICENSE.txt"
  # The Debian copyright file of each source package that the linked libraries come from: the
  # three built from source by scripts/windows-deps.sh, MinGW-w64's zlib, its runtime and
  # winpthreads, GCC's libstdc++ and libgcc (linked statically), and the header-only CLI11
  # and nlohmann-json, whose code is compiled in.
  licence() {  # name, copyright file
    [ -f "$2" ] || { echo "Missing licence text of $1: $2" >&2; exit 1; }
    cp "$2" "$WORK/$NAME/licences/$1.txt"
  }
  licence libpng build-win/deps/share/licences/libpng.txt
  licence libdeflate build-win/deps/share/licences/libdeflate.txt
  licence libimagequant build-win/deps/share/licences/libimagequant.txt
  licence zlib /usr/share/doc/libz-mingw-w64-dev/copyright
  licence mingw-w64-runtime /usr/share/doc/mingw-w64-x86-64-dev/copyright
  licence gcc-runtime /usr/share/doc/g++-mingw-w64-x86-64-posix/copyright
  licence CLI11 /usr/share/doc/libcli11-dev/copyright
  licence nlohmann-json /usr/share/doc/nlohmann-json3-dev/copyright
  # The full texts of the licences that those files name by their Debian path.
  mkdir -p "$WORK/$NAME/licences/common-licenses"
  grep -ohE 'common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]' "$WORK/$NAME/licences/"*.txt |
    sort -u | while read -r ref; do
    if [ -f "/usr/share/$ref" ]; then cp -L "/usr/share/$ref" "$WORK/$NAME/licences/$ref.txt"; fi
  done
  cat >"$WORK/$NAME/licences/README.txt" <<README
quillrake-cli.exe contains these libraries, linked statically:

  libpng.txt          libpng (PNG reading)
  zlib.txt            zlib (under libpng)
  libdeflate.txt      libdeflate (PNG writing)
  libimagequant.txt   libimagequant (colour reduction)
  CLI11.txt           CLI11 (command line parsing)
  nlohmann-json.txt   JSON for Modern C++ (JSON output)
  gcc-runtime.txt     the GCC runtime libraries (libstdc++, libgcc)
  mingw-w64-runtime.txt  the MinGW-w64 runtime and winpthreads

Each file is the copyright file of the Debian source package that the library was built
from. The licences those files refer to by a path under /usr/share/common-licenses are in
common-licenses/. Quillrake itself is under the GNU General Public License, version 3 or
later (LICENSE.txt).
README
  ZIP="$DIST/$NAME.zip"
  (cd "$WORK" && find "$NAME" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} + &&
    find "$NAME" -type f | LC_ALL=C sort >files.txt &&
    cmake -E tar cf "$ZIP.tmp" --format=zip --files-from=files.txt)
  mv "$ZIP.tmp" "$ZIP"
fi

# --- the sources

SRC="quillrake-$VERSION-src.tar.gz"
if git rev-parse --verify -q HEAD >/dev/null 2>&1; then
  echo "== $SRC"
  git archive --format=tar.gz --prefix="quillrake-$VERSION/" -o "$DIST/$SRC.tmp" HEAD
  mv "$DIST/$SRC.tmp" "$DIST/$SRC"
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "Note: $SRC holds the last commit; the checkout has changes that are not in it" >&2
  fi
else
  echo "== $SRC skipped: not a git checkout"
fi
ls -l "$DIST"
