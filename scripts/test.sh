#!/bin/bash
# Builds and runs every test: an optimised Release build (what users and the package get) and an
# AddressSanitizer+UBSan build, both with warnings as errors, then the Windows cross build under
# Wine (scripts/windows/test-wine.sh). QUILLON_SKIP_WINDOWS=1 skips the Windows part on a
# developer's machine; CI never sets it.
# Installs missing Debian packages first; starts the services the tests need.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS=$(nproc)

run_suite() {
  local dir=$1; shift
  echo "== $dir"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  (cd "$dir" && ctest --output-on-failure -j "$JOBS")
}

run_suite build -DCMAKE_BUILD_TYPE=Release -DQUILLON_WERROR=ON
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_BUILD_LAUNCHER=OFF -DQUILLON_WERROR=ON

if [ "${QUILLON_SKIP_WINDOWS:-0}" = 1 ]; then
  echo "== Windows tests skipped (QUILLON_SKIP_WINDOWS=1)"
else
  echo "== build-windows (Wine)"
  bash scripts/windows/test-wine.sh
fi
