#!/bin/bash
# Builds and runs every test:
#   build/       optimised Release build (what users and the package get), every test, and the
#                Debian package built from it (scripts/package.sh) and tested;
#   build-asan/  AddressSanitizer+UBSan build, every test;
#   build-fuzz/  the fuzz harnesses (clang, ASan+UBSan, and clang's lock checks with
#                -Wthread-safety over the libraries they link), each run for 15 s on its seed corpus;
#   build-tsan/  ThreadSanitizer build of the server, the end-to-end tests (a race fails the run);
#   then the Windows cross build under Wine (scripts/windows/test-wine.sh).
# All with warnings as errors. QUILLON_SKIP_WINDOWS=1 skips the Windows part on a developer's
# machine; CI never sets it. Installs missing Debian packages first; starts the services the
# tests need. Compiler output is cached with ccache outside the clone (/var/cache/quillon/ccache).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS=$(nproc)
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/quillon/ccache} CCACHE_BASEDIR=$PWD
mkdir -p "$CCACHE_DIR"
CACHE=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# configure_and_build DIR [TARGET...] -- [CMAKE OPTION...]
configure_and_build() {
  local dir=$1; shift
  local targets=()
  while [ "$1" != -- ]; do targets+=(--target "$1"); shift; done
  shift
  echo "== $dir"
  cmake -S . -B "$dir" -G Ninja "${CACHE[@]}" -DQUILLON_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS" "${targets[@]}"
}

configure_and_build build -- -DCMAKE_BUILD_TYPE=Release
(cd build && ctest --output-on-failure -j "$JOBS")
echo "== Debian package"
bash scripts/package.sh >/dev/null
bash tests/packaging/test-package.sh

configure_and_build build-asan -- -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_BUILD_LAUNCHER=OFF
(cd build-asan && ctest --output-on-failure -j "$JOBS")

bash scripts/fuzz.sh 15

TSAN_TESTS=(StatementE2ETest AppserverE2ETest BoundedStatementE2ETest ClientLibraryE2ETest AdminEndpointE2ETest)
configure_and_build build-tsan QuillonAppserver "${TSAN_TESTS[@]}" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_TSAN=ON -DQUILLON_BUILD_LAUNCHER=OFF
rm -f build-tsan/tsan-report.*
(cd build-tsan && ctest --output-on-failure -j "$JOBS" -R "$(IFS='|'; echo "^(${TSAN_TESTS[*]}|firebird_server_start|firebird_server_stop)\$")")
if compgen -G "build-tsan/tsan-report.*" >/dev/null; then
  echo "ThreadSanitizer reported races:" >&2
  cat build-tsan/tsan-report.* >&2
  exit 1
fi

if [ "${QUILLON_SKIP_WINDOWS:-0}" = 1 ]; then
  echo "== Windows tests skipped (QUILLON_SKIP_WINDOWS=1)"
else
  echo "== build-windows (Wine)"
  bash scripts/windows/test-wine.sh
fi
