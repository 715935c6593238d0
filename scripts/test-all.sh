#!/usr/bin/env bash
# Sets the machine up, then configures, builds and tests every preset:
# linux-i686, linux-i686-san and win32 (under wine), then fuzzing and the
# Debian packages (scripts/check-debs.sh). Fails when any leg fails.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh || exit 1

presets=("$@")
if ((${#presets[@]} == 0)); then
  presets=(linux-i686 linux-i686-san win32 fuzz debs)
fi

# Wine makes its prefix on first use; do it once, before tests run in parallel.
export WINEDEBUG=-all
if [[ " ${presets[*]} " == *" win32 "* ]]; then
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
fi

failed=()
for p in "${presets[@]}"; do
  echo "=== ${p}: configure, build, test"
  if [ "$p" = fuzz ]; then
    # A bounded run of every fuzz target; scripts/fuzz.sh SECONDS runs longer.
    if scripts/fuzz.sh "${XBM_FUZZ_SECONDS:-60}"; then
      echo "=== ${p}: passed"
      continue
    fi
  elif [ "$p" = debs ]; then
    # Built, checked by lintian, installed and purged in a fresh root.
    if scripts/check-debs.sh; then
      echo "=== ${p}: passed"
      continue
    fi
  elif cmake --preset "$p" && cmake --build --preset "$p" && ctest --preset "$p"; then
    echo "=== ${p}: passed"
    continue
  fi
  echo "=== ${p}: FAILED"
  failed+=("$p")
done

if ((${#failed[@]} > 0)); then
  echo "failed legs: ${failed[*]}"
  exit 1
fi
echo "all legs passed: ${presets[*]}"
