#!/usr/bin/env bash
# Builds the win32 preset (and linux-i686 for the pictures) and times
# xbmtool.exe under wine against its floors (bench/wine.py).
#   bench/wine.sh [WIDTH HEIGHT [RUNS]]     default 8192 8192 7
set -euo pipefail
cd "$(dirname "$0")/.."
width="${1:-8192}" height="${2:-8192}" runs="${3:-7}"

scripts/setup.sh bench win32
for preset in linux-i686 win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" >/dev/null
done
data=build/bench/wine
mkdir -p "$data"
for layout in x11 rowline x10 pbm; do
  out="$data/$layout.xbm"
  [ "$layout" = pbm ] && out="$data/pic.pbm"
  build/linux-i686/bin/xbmgen "$layout" "$width" "$height" "$out"
done
python3 bench/wine.py build/win32/bin "$data" "$width" "$height" "$runs"
