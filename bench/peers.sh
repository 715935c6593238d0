#!/usr/bin/env bash
# Builds linux-i686, makes the benchmark pictures and times xbmtool decode
# and encode against netpbm, libX11, Pillow and Qt on the same files.
#   bench/peers.sh [WIDTH HEIGHT [RUNS]]     default 8192 8192 5
set -euo pipefail
source "$(dirname "$0")/prepare.sh" "$@"
for layout in x11 rowline x10 pbm; do
  out="$data/$layout.xbm"
  [ "$layout" = pbm ] && out="$data/pic.pbm"
  "$bin/xbmgen" "$layout" "$width" "$height" "$out"
done
if [ ! -x "$bin/x11read" ]; then
  echo "peers.sh: $bin/x11read was not built: is libx11-dev:i386 installed?" >&2
  exit 1
fi
# Qt's writer is a peer of the encode; Qt 5 is installed for the machine's
# own architecture, so the peer is built natively.
if pkg-config --exists Qt5Gui; then
  g++ -O2 -fPIC bench/qt_xbm.cpp $(pkg-config --cflags --libs Qt5Gui) -o "$bin/qt_xbm"
fi
python3 bench/peers.py "$bin" "$data" "$width" "$height" "$runs"
