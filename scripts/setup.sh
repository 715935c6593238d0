#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  cmake ninja-build python3 git pkgconf
  g++ g++-multilib
  clang libclang-rt-14-dev llvm lld
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386
  googletest
  valgrind
  netpbm xbitmaps x11-apps xbill openbox
  libx11-dev python3-pil hyperfine time
  libbenchmark-dev:i386 libc6-dbg:i386
  libspng-dev:i386 libz-mingw-w64-dev dpkg-dev
  lintian mmdebstrap
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# libspng for mingw is built from Debian's source package, once.
if ((${#missing[@]} == 0)); then
  exec "$(dirname "$0")/build-mingw-png.sh"
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "setup: installing ${missing[*]}" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
"$(dirname "$0")/build-mingw-png.sh"
