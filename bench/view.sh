#!/usr/bin/env bash
# Times xbmtool view of one picture at a range of widths against xbmtool
# decode of the same file, with hyperfine (output to /dev/null).
#   bench/view.sh [WIDTH HEIGHT [RUNS]]     default 8192 8192 5
set -euo pipefail
cd "$(dirname "$0")/.."
width="${1:-8192}" height="${2:-8192}" runs="${3:-5}"

scripts/setup.sh bench
cmake --preset linux-i686 >/dev/null
cmake --build --preset linux-i686 >/dev/null
bin=build/linux-i686/bin
data=build/bench
mkdir -p "$data"
picture="$data/view.xbm"
"$bin/xbmgen" rowline "$width" "$height" "$picture"
commands=("$bin/xbmtool decode $picture -")
for columns in 1 80 100 400 1000 $((width / 2)) $((width - 1)) "$width"; do
  commands+=("$bin/xbmtool view --width $columns $picture")
done
LC_ALL=C.UTF-8 hyperfine -N --warmup 1 --runs "$runs" "${commands[@]}"
