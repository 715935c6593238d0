#!/usr/bin/env bash
# Builds the Debian packages (the deb preset and cpack -G DEB), checks them
# with lintian, then installs them with apt in a fresh minimal Debian root
# made by mmdebstrap from this machine's own apt sources, with i386 enabled:
#   - `apt-get install ./xbmtool_*.deb ./libpxcore32_*.deb` pulls in what
#     they need from the archive; xbmtool info answers on every X11 bitmap
#     (package xbitmaps);
#   - with libxbmfilter-dev, the installed example hosts build with
#     pkg-config's flags alone, and with their CMakeLists.txt, and give the
#     kit tests' answers;
#   - purging the three packages and what apt pulled in for them leaves the
#     root's files and package list as they were.
# Needs root (mmdebstrap's chroots) and the packages of scripts/setup.sh.
#
#   scripts/check-debs.sh            everything
#   scripts/check-debs.sh inside     the steps in the root (run by mmdebstrap)
set -euo pipefail

# Warnings lintian gives that docs/packaging.md explains; any other warning
# or error fails the check.
LINTIAN_EXPLAINED=shared-library-lacks-version,lacks-unversioned-link-to-shared-library

inside() {
  cd /tmp/debs
  export DEBIAN_FRONTEND=noninteractive
  # Files outside the package database, and the packages, before and after.
  snapshot() {
    find / -xdev \( -path /tmp -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg \
      -o -path /var/log -o -path /proc -o -path /sys -o -path /dev -o -path /run \) -prune \
      -o -print | sort
    dpkg-query -W -f '${Package}:${Architecture} ${Version}\n' | sort
  }
  snapshot >/tmp/before.txt

  echo "check-debs: apt-get install ./xbmtool_*.deb ./libpxcore32_*.deb"
  apt-get install -y -qq ./xbmtool_*.deb ./libpxcore32_*.deb >/tmp/apt.log ||
    { cat /tmp/apt.log; exit 1; }
  set -- /usr/include/X11/bitmaps/*
  xbmtool info "$@" >/tmp/info.txt
  answered=$(grep -c ': [0-9]* x [0-9]*, 1 bit per pixel' /tmp/info.txt || true)
  if [ "$answered" != "$#" ]; then
    echo "check-debs: xbmtool info answered on $answered of $# X11 bitmaps:" >&2
    cat /tmp/info.txt >&2
    exit 1
  fi
  echo "check-debs: xbmtool info answered on all $# X11 bitmaps"
  # libspng is loaded on the first PNG only: its package must have come
  # with the tool's all the same.
  xbmtool decode /usr/include/X11/bitmaps/xlogo16 /tmp/xlogo16.png >/dev/null
  xbmtool encode /tmp/xlogo16.png /tmp/xlogo16.xbm >/dev/null
  xbmtool info /tmp/xlogo16.xbm | grep -q ': 16 x 16, 1 bit per pixel' ||
    { echo "check-debs: a PNG round trip failed" >&2; exit 1; }
  echo "check-debs: xbmtool decoded to PNG and encoded it back"

  echo "check-debs: apt-get install ./libxbmfilter-dev_*.deb, build the examples with pkg-config and CMake"
  apt-get install -y -qq ./libxbmfilter-dev_*.deb >/tmp/apt.log || { cat /tmp/apt.log; exit 1; }
  examples=/usr/share/doc/libxbmfilter-dev/examples
  export PKG_CONFIG_PATH=/usr/lib/i386-linux-gnu/pkgconfig
  module=$(pkg-config --variable=module xbmfilter)
  mkdir -p /tmp/hosts
  for host in info_and_load save; do
    # shellcheck disable=SC2046  # pkg-config's flags are words
    gcc -m32 -std=c11 -Wall -Wextra -Wpedantic -Werror "$examples/host/$host.c" \
      $(pkg-config --cflags --libs xbmfilter) "-DXBM_MODULE_PATH=\"$module\"" -ldl \
      -o "/tmp/hosts/$host"
  done
  # And through the CMake package, as the examples' CMakeLists.txt does.
  if ! { CFLAGS=-m32 cmake -S "$examples/host" -B /tmp/cmake-hosts &&
    cmake --build /tmp/cmake-hosts; } >/tmp/cmake.log 2>&1; then
    cat /tmp/cmake.log
    exit 1
  fi
  for hosts in /tmp/hosts /tmp/cmake-hosts; do
    (cd "$examples" && "$hosts/info_and_load" smiley.xbm) >"$hosts/smiley.txt"
    cmp "$hosts/smiley.txt" /tmp/debs/expected/smiley.txt
    (cd "$hosts" && ./save heart.xbm) >/dev/null
    cmp "$hosts/heart.xbm" /tmp/debs/expected/heart.xbm
  done
  echo "check-debs: the example hosts load smiley.xbm and save heart.xbm as expected"

  echo "check-debs: apt-get purge, autoremove"
  if ! { apt-get purge -y -qq xbmtool libpxcore32 libxbmfilter-dev &&
    apt-get autoremove --purge -y -qq; } >/tmp/apt.log; then
    cat /tmp/apt.log
    exit 1
  fi
  rm -rf /tmp/hosts /tmp/cmake-hosts
  snapshot >/tmp/after.txt
  if ! diff /tmp/before.txt /tmp/after.txt; then
    echo "check-debs: the root differs after the packages were purged (< before, > after)" >&2
    exit 1
  fi
  echo "check-debs: nothing left behind"
}

if [ "${1:-}" = inside ]; then
  inside
  exit 0
fi

cd "$(dirname "$0")/.."
build=build/deb
cmake --preset deb >/dev/null
cmake --build --preset deb -j "${XBM_JOBS:-6}" >/dev/null
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B packages >/dev/null)
debs=("$build"/packages/*.deb)
echo "check-debs: built ${debs[*]##*/}"

lintian --fail-on error,warning --suppress-tags "$LINTIAN_EXPLAINED" "${debs[@]}" 2>&1 |
  grep -v 'running with root privileges' || true
if ! lintian --fail-on error,warning --suppress-tags "$LINTIAN_EXPLAINED" "${debs[@]}" \
  >/dev/null 2>&1; then
  echo "check-debs: lintian reports an error or an unexplained warning" >&2
  exit 1
fi
echo "check-debs: lintian reports no error and no unexplained warning"

# The root's apt sources: this machine's binary ones.
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  if [ -f "$f" ] && grep -qE '^(deb |Types:(.* )?deb( |$))' "$f"; then
    sources+=("$f")
  fi
done
if ((${#sources[@]} == 0)); then
  echo "check-debs: this machine has no apt source for the root" >&2
  exit 1
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/debs/expected"
cp "${debs[@]}" "$stage/debs/"
cp tests/kit/smiley.txt tests/kit/heart.xbm "$stage/debs/expected/"
cp scripts/check-debs.sh "$stage/check-debs.sh"

echo "check-debs: a fresh bookworm root (amd64 with i386) from ${sources[*]}"
# libgcc-s1 is a protected package, which apt never removes by itself, and it
# keeps libc6 and gcc-12-base: the root has them for i386 from the start, so
# that what the packages pulled in can all be taken out again. The second
# hook's $1 is mmdebstrap's: the root's folder.
# shellcheck disable=SC2016
mmdebstrap --quiet --variant=apt --architectures=amd64,i386 \
  --include=xbitmaps,pkgconf,gcc-multilib,cmake,make,libgcc-s1:i386 \
  --customize-hook="copy-in $stage/debs $stage/check-debs.sh /tmp" \
  --customize-hook='chroot "$1" bash /tmp/check-debs.sh inside' \
  bookworm /dev/null "${sources[@]}"
echo "check-debs: passed"
