#!/usr/bin/env bash
# Builds the win32 preset (and linux-i686 for the pictures) and times
# xbmtool.exe under wine, stripped as shipped, against its floors
# (bench/wine.py).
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
# The programs as the Win32 archive ships them: stripped (cpack strips
# them). The build keeps debug information for its own tests, inside the
# image, and wine reads an image whose sections are not page-aligned into
# memory whole: 7 MB more for xbmtool.exe, about 15 ms of every start. The
# floors are stripped alike.
bin="$data/bin"
rm -rf "$bin" && mkdir -p "$bin"
strip="$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' build/win32/CMakeCache.txt)"
for f in xbmtool.exe PXCORE32.dll xbmfilter.dll scan_bench.exe write_floor.exe; do
  "$strip" -o "$bin/$f" "build/win32/bin/$f"
done
python3 bench/wine.py "$bin" "$data" "$width" "$height" "$runs"
