#!/usr/bin/env bash
# Builds linux-i686, makes the benchmark pictures and times xbmtool decode
# and encode against netpbm, libX11 and Pillow on the same files.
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
python3 bench/peers.py "$bin" "$data" "$width" "$height" "$runs"
