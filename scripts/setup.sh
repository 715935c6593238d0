#!/usr/bin/env bash
# Installs the Debian packages that a need of the caller takes, and no more:
#   scripts/setup.sh [NEED...]        NEED, one or more of:
#     linux            build linux-i686 and run the tool (scripts/demo.sh)
#     linux-i686       build it and run its tests
#     linux-i686-san   the same under the sanitizers (clang)
#     win32            build with mingw and run the tests under wine; also
#                      builds libspng for mingw (scripts/build-mingw-png.sh)
#     fuzz             the libFuzzer targets (scripts/fuzz.sh)
#     debs             the Debian packages and their check (scripts/check-debs.sh)
#     bench            the benchmarks and their peers (bench/peers.sh, bench/view.sh)
#     all              every one of them (the default)
#   scripts/setup.sh --list [NEED...] prints the packages and installs nothing.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

# Every preset: the compilers, the build tools, the tool's PNG library and
# the GoogleTest sources (each preset configures its tests), python3 for the
# tool's tests and the manual page.
CORE=(cmake ninja-build pkgconf python3 g++ g++-multilib googletest libspng-dev:i386)
# The Linux test suites: valgrind, the peer readers and the files of other
# programs that the tool is compared on, Pillow, groff for the manual page.
CHECKS=(valgrind libc6-dbg:i386 netpbm xbitmaps x11-apps xbill openbox python3-pil groff-base)
CLANG=(clang libclang-rt-14-dev)
# llvm's dlltool and lld make and check the kit's MSVC import library.
WIN32=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 libz-mingw-w64-dev dpkg-dev llvm lld)
# The Debian packages: made by cpack, checked by lintian, installed in a
# fresh root that mmdebstrap makes.
DEBS=(dpkg-dev lintian mmdebstrap)
# qtbase5-dev builds the Qt peer of the encode (bench/qt_xbm.cpp), natively.
BENCH=(libbenchmark-dev:i386 libx11-dev:i386 time netpbm python3-pil xbitmaps strace hyperfine qtbase5-dev)

list=0
if [ "${1:-}" = --list ]; then list=1; shift; fi
needs=("$@")
if ((${#needs[@]} == 0)); then needs=(all); fi

packages=()
mingw_png=0
for need in "${needs[@]}"; do
  case "$need" in
    linux) packages+=("${CORE[@]}") ;;
    linux-i686) packages+=("${CORE[@]}" "${CHECKS[@]}") ;;
    linux-i686-san) packages+=("${CORE[@]}" "${CHECKS[@]}" "${CLANG[@]}") ;;
    win32) packages+=("${CORE[@]}" "${WIN32[@]}"); mingw_png=1 ;;
    fuzz) packages+=("${CORE[@]}" "${CLANG[@]}" xbitmaps) ;;
    debs) packages+=("${CORE[@]}" "${DEBS[@]}") ;;
    bench) packages+=("${CORE[@]}" "${BENCH[@]}") ;;
    all) packages+=("${CORE[@]}" "${CHECKS[@]}" "${CLANG[@]}" "${WIN32[@]}" "${DEBS[@]}" "${BENCH[@]}" git); mingw_png=1 ;;
    *) echo "setup: unknown need '$need' (linux, linux-i686, linux-i686-san, win32, fuzz, debs, bench, all)" >&2
       exit 2 ;;
  esac
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)

if ((list)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} > 0)); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "setup: installing ${missing[*]}" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# libspng for mingw is built from Debian's source package, once.
if ((mingw_png)); then
  exec "$(dirname "$0")/build-mingw-png.sh"
fi
