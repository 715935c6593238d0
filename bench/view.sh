#!/usr/bin/env bash
# Times xbmtool view of one picture at a range of widths against xbmtool
# decode of the same file, with hyperfine (output to /dev/null). Whether
# two builds draw the same text: bench/view_compare.py OLD NEW.
#   bench/view.sh [WIDTH HEIGHT [RUNS]]     default 8192 8192 5
set -euo pipefail
source "$(dirname "$0")/prepare.sh" "$@"
picture="$data/view.xbm"
"$bin/xbmgen" rowline "$width" "$height" "$picture"
commands=("$bin/xbmtool decode $picture -")
# Widths for each way the view samples: many pixels a quadrant (1 to 1000),
# under two pixels wide (a third, a half), under one (125/128 of the
# width, the width less one), and 1:1.
for columns in 1 80 100 400 1000 $((width / 3)) $((width / 2)) $((width * 125 / 128)) $((width - 1)) "$width"; do
  commands+=("$bin/xbmtool view --width $columns $picture")
done
LC_ALL=C.UTF-8 hyperfine -N --warmup 1 --runs "$runs" "${commands[@]}"
