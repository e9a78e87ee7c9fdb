#!/usr/bin/env bash
# Makes the packages (scripts/package.sh, with its arguments) and checks them: the .deb holds
# exactly the files it should at their paths, lintian reports no error, and its programs run
# from a scratch root (quillrake-cli writes the sample image and exports every pack of it; the
# window program answers --help and --version without a display); the Windows zip holds the
# exe, the README and the licence texts, and its exe runs under wine; the source archive holds
# the files of HEAD.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/package.sh "$@"
WINDOWS=1
[ "${1:-}" = --no-windows ] && WINDOWS=0

VERSION=$(sed -n 's/^project(Quillrake VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
DEB="dist/quillrake_${VERSION}_$(dpkg --print-architecture).deb"
CHECK="$(pwd)/build-release/package-check"
rm -rf "$CHECK"
mkdir -p "$CHECK"
fail() {
  echo "Package check: $*" >&2
  exit 1
}

echo "== the .deb: contents, lintian, its programs from a scratch root"
dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ { print $6 }' | sort >"$CHECK/deb-files"
sort >"$CHECK/deb-expected" <<FILES
./usr/bin/quillrake
./usr/bin/quillrake-cli
./usr/share/applications/quillrake.desktop
./usr/share/doc/quillrake/changelog.gz
./usr/share/doc/quillrake/copyright
./usr/share/icons/hicolor/scalable/apps/quillrake.svg
./usr/share/man/man1/quillrake-cli.1.gz
./usr/share/man/man1/quillrake.1.gz
./usr/share/metainfo/quillrake.metainfo.xml
FILES
diff -u "$CHECK/deb-expected" "$CHECK/deb-files" || fail "$DEB does not hold the files expected"
[ "$(dpkg-deb -f "$DEB" Version)" = "$VERSION" ] || fail "$DEB is not version $VERSION"
depends=$(dpkg-deb -f "$DEB" Depends)
for lib in libpng16-16 libdeflate0 libimagequant0 libqt6widgets6; do
  [[ "$depends" == *"$lib "* ]] || fail "$DEB does not depend on $lib: $depends"
done
# Errors fail the check; warnings and the informational tags are shown.
status=0
lintian --fail-on error --display-info "$DEB" >"$CHECK/lintian.txt" 2>&1 || status=$?
grep -v 'running with root privileges' "$CHECK/lintian.txt" || true
[ "$status" = 0 ] || fail "lintian reports errors on $DEB"

dpkg-deb -x "$DEB" "$CHECK/root"
CLI="$CHECK/root/usr/bin/quillrake-cli"
[ "$("$CLI" --version)" = "quillrake-cli $VERSION" ] || fail "quillrake-cli --version"
"$CLI" sample "$CHECK/demo.raw" --langpack "$CHECK/demo.txt" >/dev/null
"$CLI" export "$CHECK/demo.raw" --out "$CHECK/out" --all >/dev/null
[ "$(find "$CHECK/out" -name '*.png' | wc -l)" -gt 10 ] || fail "export --all wrote too few pictures"
# The window program answers --help and --version in a terminal without a display.
NODISPLAY=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
[ "$("${NODISPLAY[@]}" "$CHECK/root/usr/bin/quillrake" --version 2>/dev/null)" = "Quillrake $VERSION" ] ||
  fail "quillrake --version without a display"
"${NODISPLAY[@]}" "$CHECK/root/usr/bin/quillrake" --help 2>/dev/null | grep -q '^Usage: .*\[IMAGE\]' ||
  fail "quillrake --help without a display"
# Every subcommand has its part of the manual page.
man_text=$(MANWIDTH=100 man -l "$CHECK/root/usr/share/man/man1/quillrake-cli.1.gz" 2>/dev/null)
for cmd in $("$CLI" --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 }'); do
  grep -q "^   $cmd\$" <<<"$man_text" || fail "the manual page has no part for $cmd"
done

if [ "$WINDOWS" = 1 ]; then
  NAME="quillrake-$VERSION-windows-x86_64"
  echo "== $NAME.zip: contents, its exe under wine"
  (cd "$CHECK" && cmake -E tar xf "../../dist/$NAME.zip")
  for f in quillrake-cli.exe README.md LICENSE.txt licences/README.txt licences/libpng.txt \
    licences/zlib.txt licences/libdeflate.txt licences/libimagequant.txt licences/CLI11.txt \
    licences/nlohmann-json.txt licences/gcc-runtime.txt licences/mingw-w64-runtime.txt \
    licences/common-licenses/GPL-3.txt; do
    [ -s "$CHECK/$NAME/$f" ] || fail "$NAME.zip has no $f"
  done
  export WINEPREFIX="$(pwd)/build-win/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  version=$(/usr/lib/wine/wine64 "$CHECK/$NAME/quillrake-cli.exe" --version </dev/null | tr -d '\r')
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ "$version" = "quillrake-cli $VERSION" ] || fail "the zip's quillrake-cli.exe --version: $version"
fi

SRC="dist/quillrake-$VERSION-src.tar.gz"
if [ -f "$SRC" ]; then
  echo "== the source archive"
  tar -tzf "$SRC" | sed "s|^quillrake-$VERSION/||" | grep -v '^$' | grep -v '/$' | sort >"$CHECK/src-files"
  git ls-tree -r -z --name-only HEAD | tr "\\0" "\\n" | sort | diff -u - "$CHECK/src-files" >/dev/null ||
    fail "$SRC does not hold exactly the files of HEAD"
fi
echo "Package check: $SECONDS s"
