# Sourced by the scripts that build libraries from Debian source packages (windows-deps.sh,
# web-deps.sh): prepare_apt sets up a private apt configuration under $ROOT/apt that reads the
# machine's own Debian entries as deb-src, leaving the machine's apt alone; fetch_source PKG
# unpacks the newest version of PKG that the archive serves under $ROOT/src and sets SRC;
# write_pc and recipe_headers install into $DEPS for a build for $TARGET; build_libraries
# builds each library once per recipe into the per-user cache and puts them together in $LIBS.
# shellcheck shell=bash

APT="$ROOT/apt"
APT_READY=0
prepare_apt() {
  [ "$APT_READY" = 1 ] && return 0
  mkdir -p "$APT/sources.list.d" "$APT/lists/partial" "$APT/cache/archives/partial"
  cat >"$APT/apt.conf" <<CONF
Dir::Etc::SourceList "$APT/sources.list";
Dir::Etc::SourceParts "$APT/sources.list.d";
Dir::State::Lists "$APT/lists";
Dir::Cache "$APT/cache";
CONF
  # Downloads into build-win as the user running this, not as apt's own unprivileged one.
  echo "APT::Sandbox::User \"$(id -un)\";" >>"$APT/apt.conf"
  # shellcheck disable=SC1091
  CODENAME=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  # One-line entries and deb822 stanzas of the machine's Debian suites (CODENAME, CODENAME-*),
  # turned into source entries.
  {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      awk -v c="$CODENAME" '$1 == "deb" {
          for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/ && $i !~ /=/) break
          if ($(i + 1) == c || index($(i + 1), c "-") == 1) { $1 = "deb-src"; print } }' "$f"
    done
  } >"$APT/sources.list"
  : >"$APT/sources.list.d/machine.sources"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v c="$CODENAME" 'BEGIN { RS = ""; FS = "\n" } {
        types = 0; suite = 0; enabled = 1; out = ""
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^#/) continue
          if (line ~ /^Types:/) { if (line ~ /[ \t]deb([ \t]|$)/) types = 1; line = "Types: deb-src" }
          if (line ~ /^Enabled:/ && line ~ /no/) enabled = 0
          if (line ~ /^Suites:/) {
            n = split(substr(line, 8), w, /[ \t]+/)
            for (k = 1; k <= n; k++) if (w[k] == c || index(w[k], c "-") == 1) suite = 1
          }
          out = out line "\n"
        }
        if (types && suite && enabled) printf "%s\n", out }' "$f" >>"$APT/sources.list.d/machine.sources"
  done
  export APT_CONFIG="$APT/apt.conf"
  apt-get update -qq
  APT_READY=1
}

# Unpacks the newest version of a source package that the archive actually serves.
fetch_source() {
  prepare_apt
  local pkg=$1 dir="$ROOT/src/$1" versions=() sorted=() v
  mapfile -t versions < <(apt-cache showsrc --only-source "$pkg" | awk '/^Version:/ { print $2 }')
  for v in "${versions[@]}"; do
    local i=${#sorted[@]}
    while [ "$i" -gt 0 ] && dpkg --compare-versions "$v" gt "${sorted[i - 1]}"; do
      sorted[i]=${sorted[i - 1]}
      i=$((i - 1))
    done
    sorted[i]=$v
  done
  for v in "${sorted[@]}"; do
    rm -rf "$dir" && mkdir -p "$dir"
    if (cd "$dir" && apt-get source -qq --only-source "$pkg=$v" >"$dir.log" 2>&1); then
      SRC=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1)
      echo "$pkg $v"
      return 0
    fi
    echo "$pkg $v: source not served, trying an older version"
  done
  echo "No source of $pkg could be fetched (see $dir.log)" >&2
  return 1
}


# A pkg-config file for a library installed under DEPS, relative to where it lies.
write_pc() {  # name, library, version
  cat >"$DEPS/lib/pkgconfig/$1.pc" <<PC
prefix=\${pcfiledir}/../..
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: $1
Description: $1, built for $TARGET
Version: $3
Libs: -L\${libdir} -l$2
Cflags: -I\${includedir}
PC
}

# Header-only libraries: the native headers and CMake packages, moved under DEPS so that the
# cross build finds nothing else of the native system.
recipe_headers() {
  mkdir -p "$DEPS/share/cmake"
  rm -rf "$DEPS/include/CLI" "$DEPS/include/nlohmann"
  cp -r /usr/include/CLI /usr/include/nlohmann "$DEPS/include/"
  cp -r /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json "$DEPS/share/cmake/"
}

# The libraries built from these recipes do not change with the project: they are kept in a
# per-user cache outside the clone, one folder per library and key, so that every clone (and a
# fresh one) takes them from there. A folder there is made once, under a temporary name, and
# renamed when complete; it is never changed afterwards, so clones may run side by side.
CACHE_ROOT="${QUILL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillrake}"

# build_libraries KIND LIB...: for each library in turn, its key (COMMON, its recipe_LIB
# function and what `inputs LIB` prints, which may name KEY of a library built before it); the
# cache's folder KIND/LIB-KEY, built when missing by recipe_LIB with DEPS set to the new folder
# (the libraries before it are in LIBS by then); and all of them copied into LIBS, which is
# made again whenever the set of keys differs from the one it was made of.
build_libraries() {
  local kind=$1 lib entry
  shift
  local cache="$CACHE_ROOT/$kind" entries=()
  declare -gA KEY
  for lib in "$@"; do
    KEY[$lib]=$({
      echo "$COMMON"
      declare -f "recipe_$lib"
      inputs "$lib"
    } | sha256sum | cut -c1-16)
    entries+=("$lib-${KEY[$lib]}")
  done
  if [ "$(cat "$LIBS/.entries" 2>/dev/null)" = "$(printf '%s\n' "${entries[@]}")" ]; then
    echo "Libraries for $TARGET up to date in $LIBS"
    return 0
  fi
  rm -rf "$LIBS"
  mkdir -p "$LIBS" "$cache"
  # What runs that were killed left half made.
  find "$cache" -maxdepth 1 -name '.new-*' -mmin +1440 -exec rm -rf {} + 2>/dev/null || true
  for lib in "$@"; do
    entry="$cache/$lib-${KEY[$lib]}"
    if [ ! -d "$entry" ]; then
      echo "== $lib for $TARGET into $entry"
      DEPS=$(mktemp -d "$cache/.new-$lib-XXXXXX")
      trap 'rm -rf "$DEPS"' EXIT
      chmod go+rx "$DEPS"
      mkdir -p "$DEPS/include" "$DEPS/lib/pkgconfig"
      "recipe_$lib"
      # The folder is copied into every clone: nothing in it may name where it was made.
      if grep -rlF "$DEPS" "$DEPS"; then
        echo "$lib for $TARGET: the files above name the folder it was built in" >&2
        exit 1
      fi
      # Another clone may have finished the same folder meanwhile: its copy is as good.
      mv -T "$DEPS" "$entry" 2>/dev/null || rm -rf "$DEPS"
      trap - EXIT
    fi
    echo "$lib for $TARGET: $entry"
    cp -R "$entry/." "$LIBS/"
  done
  printf '%s\n' "${entries[@]}" >"$LIBS/.entries"
}
