# Sourced by the bench scripts: installs the bench need and builds the
# linux-i686 preset, from the top of the tree.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh bench
cmake --preset linux-i686 >/dev/null
cmake --build --preset linux-i686 >/dev/null
