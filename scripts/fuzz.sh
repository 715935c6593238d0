#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for SECONDS each (default
# 60) over a working corpus seeded from fuzz/corpus, the examples and the X11
# bitmap collection, with the XBM words of fuzz/xbm.dict. A crash leaves its
# input in build/fuzz/crashes/ and fails the run; keep such an input under
# fuzz/corpus/ once it is fixed.
#   scripts/fuzz.sh            # one minute per target, as CI runs it
#   scripts/fuzz.sh 3600       # an hour per target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

scripts/setup.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
ctest --preset fuzz -R fuzz_replay

out=build/fuzz
mkdir -p "$out/crashes"
status=0
for target in "$out"/bin/fuzz_*; do
  name=$(basename "$target")
  work="$out/corpus/$name"
  mkdir -p "$work"
  seeds=(fuzz/corpus examples)
  [ -d /usr/include/X11/bitmaps ] && seeds+=(/usr/include/X11/bitmaps)
  # The info and load targets read XBM text: the dictionary's words get
  # mutations past the header. The save target's input is a picture.
  dict=()
  [ "$name" != fuzz_save ] && dict=(-dict=fuzz/xbm.dict)
  echo "=== $name: ${seconds}s"
  if ! "$target" "${dict[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$out/crashes/$name-" \
        "$work" "${seeds[@]}" 2>"$out/$name.log"; then
    echo "=== $name: FAILED (log: $out/$name.log)"
    tail -40 "$out/$name.log"
    status=1
  fi
  grep -E "^stat::(number_of_executed_units|new_units_added)" "$out/$name.log" || true
done
exit $status
