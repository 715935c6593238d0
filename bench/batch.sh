#!/usr/bin/env bash
# Builds linux-i686 and times xbmtool on a folder of 20,000 small files
# against a shell loop of peer processes and the floor of the same batch
# (bench/batch.py).
#   bench/batch.sh [--files N] [--runs R] [--jobs J] [--syscalls [N]]
set -euo pipefail
. "$(dirname "$0")/linux_build.sh"
python3 bench/batch.py build/linux-i686/bin build/bench "$@"
