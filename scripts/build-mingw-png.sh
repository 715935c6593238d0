#!/usr/bin/env bash
# Builds libspng for the win32 preset: Debian packages it for Linux only, so
# its Debian source package is fetched and compiled with the mingw i686
# compiler against libz-mingw-w64-dev, into build/third_party/mingw-i686.
# Returns at once when that library is already there. Needs the packages of
# `scripts/setup.sh win32`; root (or sudo) only to add the deb-src entry.
set -euo pipefail
cd "$(dirname "$0")/.."

THIRD=$PWD/build/third_party
PREFIX=$THIRD/mingw-i686
if [ -f "$PREFIX/lib/libspng.a" ] && [ -f "$PREFIX/include/spng.h" ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The sources come from the archive and suite that give this machine its
# libspng-dev, so that both targets build the same release.
if ! apt-cache showsrc libspng 2>/dev/null | grep -q '^Package: libspng'; then
  candidate=$(apt-cache policy libspng-dev | awk '/Candidate:/ {print $2}')
  # The first archive line under the candidate's version: "500 URI SUITE/COMPONENT ARCH Packages".
  read -r uri suite_component < <(apt-cache policy libspng-dev | awk -v v="$candidate" '
    $1 == v || ($1 == "***" && $2 == v) {found = 1; next}
    found && $NF == "Packages" {print $2, $3; exit}')
  if [ -z "${uri:-}" ]; then
    echo "build-mingw-png: no archive offers libspng-dev; is apt-get update done?" >&2
    exit 1
  fi
  suite=${suite_component%%/*}
  component=${suite_component#*/}
  # Keep the deb entry's key, when it names one.
  signed_by=$(grep -rhs -A6 "$uri" /etc/apt/sources.list.d/*.sources | awk '/^Signed-By:/ {print $2; exit}' || true)
  entry="Types: deb-src
URIs: $uri
Suites: $suite
Components: $component"
  if [ -n "$signed_by" ]; then entry+=$'\n'"Signed-By: $signed_by"; fi
  echo "build-mingw-png: adding a deb-src entry for $uri $suite $component" >&2
  echo "$entry" | $SUDO tee /etc/apt/sources.list.d/xbmtool-deb-src.sources >/dev/null
  $SUDO apt-get update -qq
fi

mkdir -p "$THIRD/src"
log=$THIRD/src/build.log
: >"$log"
run() {
  if ! "$@" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "build-mingw-png: failed: $*" >&2
    exit 1
  fi
}
(cd "$THIRD/src" && run apt-get source --download-only libspng)
dsc=$(ls -t "$THIRD"/src/libspng_*.dsc | head -n 1)
work=$THIRD/src/libspng
rm -rf "$work"
# dpkg-source checks the files against the .dsc, unpacks the upstream
# tarball and applies Debian's patches.
run dpkg-source -x "$dsc" "$work"

cc=i686-w64-mingw32-gcc-posix
build=$THIRD/src/libspng-build
rm -rf "$build" "$PREFIX"
mkdir -p "$build" "$PREFIX/lib" "$PREFIX/include"
# libspng is one C file; SPNG_STATIC drops the DLL import and export marks.
# Its SSE2 filters are left out: the win32 programs are built for plain
# i686, and mingw's gcc 12 cannot compile those intrinsics for it.
run $cc -O2 -DSPNG_STATIC -DSPNG_DISABLE_OPT -c "$work/spng/spng.c" -o "$build/spng.o"
run i686-w64-mingw32-ar rcs "$build/libspng.a" "$build/spng.o"
cp "$work/spng/spng.h" "$PREFIX/include/spng.h"
cp "$work/LICENSE" "$PREFIX/LICENSE.libspng" 2>/dev/null || true
mv "$build/libspng.a" "$PREFIX/lib/libspng.a"
echo "build-mingw-png: built $PREFIX/lib/libspng.a from $(basename "$dsc")" >&2
