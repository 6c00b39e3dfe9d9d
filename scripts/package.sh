#!/bin/bash
# Builds the Debian package build/quillon_<version>_amd64.deb (see packaging/Packaging.cmake) from
# the Release build in build/: installs what it needs, builds, packs, prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# An existing build/ keeps its own settings (scripts/test.sh's included); a new one is Release.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
rm -f build/quillon_*.deb
(cd build && cpack -G DEB >/dev/null)
ls "$PWD"/build/quillon_*_amd64.deb
