#!/usr/bin/env bash
# Builds linux-i686 and times the tool's start on small work against netpbm
# (bench/start.py).
#   bench/start.sh [--rounds R] [--runs N] [--tool NAME=PATH ...]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh bench
cmake --preset linux-i686 >/dev/null
cmake --build --preset linux-i686 >/dev/null
python3 bench/start.py build/linux-i686/bin build/bench "$@"
