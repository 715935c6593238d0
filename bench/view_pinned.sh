#!/usr/bin/env bash
# The view's time against decode's within the same minute, for a machine
# whose speed drifts: per width, RUNS alternating runs of decode and view on
# one core (taskset), the fastest of each and their ratio.
#   bench/view_pinned.sh [WIDTH HEIGHT [RUNS]]     default 8192 8192 9
set -euo pipefail
source "$(dirname "$0")/prepare.sh" "${1:-8192}" "${2:-8192}" "${3:-9}"
picture="$data/view.xbm"
"$bin/xbmgen" rowline "$width" "$height" "$picture"
core=$(($(nproc) / 2))
timed() {  # one run's time, in ns
  local start end
  start=$(date +%s%N)
  taskset -c "$core" "$@" >/dev/null
  end=$(date +%s%N)
  echo $((end - start))
}
for columns in 1 100 400 1000 $((width / 3)) $((width / 2)) $((width * 125 / 128)) $((width - 1)) "$width"; do
  decode=999999999999 view=999999999999
  for ((i = 0; i < runs; i++)); do
    t=$(timed "$bin/xbmtool" decode "$picture" -); ((t < decode)) && decode=$t
    t=$(timed "$bin/xbmtool" view --width "$columns" "$picture"); ((t < view)) && view=$t
  done
  awk -v c="$columns" -v d="$decode" -v v="$view" \
    'BEGIN { printf "view --width %-6s %6.1f ms   decode %6.1f ms   %.2fx\n", c, v / 1e6, d / 1e6, v / d }'
done
