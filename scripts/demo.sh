#!/usr/bin/env bash
# Installs what the Linux build needs (no wine, no mingw), builds the
# linux-i686 preset and lets the reference host answer an info query on the
# sample pictures and show one of them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh linux
cmake --preset linux-i686 >/dev/null
cmake --build --preset linux-i686 >/dev/null
build/linux-i686/bin/xbmtool info examples/smiley.xbm examples/bell_x10.xbm examples/banner.xbm
build/linux-i686/bin/xbmtool view examples/smiley.xbm
