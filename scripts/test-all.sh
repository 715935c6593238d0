#!/usr/bin/env bash
# Configures, builds and tests the legs given, or every one: linux-i686,
# linux-i686-san, win32 (under wine), fuzz (a bounded run) and debs (the
# Debian packages, scripts/check-debs.sh). Installs first what those legs
# need; with none given, everything. Fails when any leg fails.
#   scripts/test-all.sh                   # every leg, as CI runs it
#   scripts/test-all.sh linux-i686 win32  # those two
set -uo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
if ((${#presets[@]} == 0)); then
  scripts/setup.sh all || exit 1
  presets=(linux-i686 linux-i686-san win32 fuzz debs)
else
  scripts/setup.sh "${presets[@]}" || exit 1
fi

# Wine makes its prefix on first use; do it once, before tests run in parallel.
export WINEDEBUG=-all
wine_leg=false
if [[ " ${presets[*]} " == *" win32 "* ]]; then
  wine_leg=true
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
  # One server for the whole leg: one that ends when idle for a moment can
  # drop the next test program's connection ("recvmsg: Connection reset by
  # peer"). Started, with the services its first program brings, without
  # this script's pipes, which they would otherwise hold open.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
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

if $wine_leg; then
  wineserver -k 2>/dev/null || true
fi

if ((${#failed[@]} > 0)); then
  echo "failed legs: ${failed[*]}"
  exit 1
fi
echo "all legs passed: ${presets[*]}"
