#!/usr/bin/env bash
# Builds linux-i686 and times the tool's start on small work against netpbm
# (bench/start.py).
#   bench/start.sh [--rounds R] [--runs N] [--tool NAME=PATH ...]
set -euo pipefail
. "$(dirname "$0")/linux_build.sh"
python3 bench/start.py build/linux-i686/bin build/bench "$@"
