#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, if any is missing.
# With --windows, also those of the Windows cross build and its tests under wine
# (scripts/windows-deps.sh asks for them; the native build never needs them); with --web, those
# of the WebAssembly build, the page and its browser tests (scripts/web-deps.sh asks for them);
# with --package, those of the packages (scripts/package.sh). The options may be combined, so
# that ./test installs everything at once.
set -euo pipefail

PACKAGES=(cmake ninja-build g++ pkg-config libpng-dev zlib1g-dev libdeflate-dev libimagequant-dev
  libgtest-dev libgmock-dev
  libbenchmark-dev libcli11-dev nlohmann-json3-dev qt6-base-dev ccache
  clang clang-format libclang-rt-14-dev fonts-dejavu-core xvfb xauth)
# dpkg-dev unpacks the Debian source packages that the Windows libraries are built from.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  wine64 dpkg-dev make)
WEB_PACKAGES=(emscripten nodejs chromium dpkg-dev)
# With --package, what scripts/package.sh and its check use: dpkg-shlibdeps (dpkg-dev) for the
# package's dependencies, lintian and man-db (which lintian runs on the manual pages).
PACKAGE_PACKAGES=(dpkg-dev lintian man-db)

for option in "$@"; do
  case $option in
    --windows) PACKAGES+=("${WINDOWS_PACKAGES[@]}") ;;
    --package) PACKAGES+=("${PACKAGE_PACKAGES[@]}") ;;
    --web)
      PACKAGES+=("${WEB_PACKAGES[@]}")
      # Debian's npm, unless a nodejs package that brings its own npm is installed.
      command -v npm >/dev/null || PACKAGES+=(npm)
      ;;
    *) echo "scripts/deps.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${PACKAGES[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
