# Sourced by the benchmark scripts with their arguments [WIDTH HEIGHT [RUNS]]
# (default 8192 8192 5): goes to the top folder, installs what the
# benchmarks need, builds linux-i686, and sets width, height, runs, bin
# (the programs) and data (the folder for the pictures).
cd "$(dirname "${BASH_SOURCE[0]}")/.."
width="${1:-8192}" height="${2:-8192}" runs="${3:-5}"

scripts/setup.sh bench
cmake --preset linux-i686 >/dev/null
cmake --build --preset linux-i686 >/dev/null
bin=build/linux-i686/bin
data=build/bench
mkdir -p "$data"
