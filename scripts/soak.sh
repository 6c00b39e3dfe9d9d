#!/bin/bash
# Soaks the real server: many clients run transactions, batches and streams over TCP to a private
# Firebird server while faults are injected (stop and restart, killed attachments, vanishing
# clients, administrator deletes, tight time limits); see tests/soak/Soak.cpp for what is checked.
#   bash scripts/soak.sh [SECONDS]     (default 600; scripts/test.sh runs it for 60 s through CTest)
# Builds the Release tree in build/ first; installs missing Debian packages.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/quillon/ccache} CCACHE_BASEDIR=$PWD
mkdir -p "$CCACHE_DIR"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build build -j "$(nproc)" --target QuillonAppserver QuillonSoak
cd build
QUILLON_SOAK_SECONDS=${1:-600} ctest --output-on-failure -V -R '^(QuillonSoak|firebird_server_start|firebird_server_stop)$' \
  | grep -E 'soak:|tests passed|tests failed'
