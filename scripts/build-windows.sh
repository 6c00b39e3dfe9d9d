#!/bin/bash
# Cross-builds the Windows programs with mingw-w64 into build-windows/bin/:
# QuillonAppserver.exe, QuillonStarter.exe and quillon-scramble.exe.
# Installs what it needs (Debian packages through scripts/install-deps.sh --windows, OpenSSL for
# mingw built once per machine and cached outside the clone, see scripts/windows/openssl-mingw.sh).
# Extra arguments go to CMake's configure step; BUILD_DIR overrides the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --windows

BUILD_DIR=${BUILD_DIR:-build-windows}
OPENSSL_PREFIX=$(bash scripts/windows/openssl-mingw.sh | tail -1)

# Header-only host libraries reach the cross compiler through links in a private folder.
SYSROOT=$PWD/$BUILD_DIR/host-headers
mkdir -p "$SYSROOT"
ln -sfn /usr/include/boost "$SYSROOT/boost"
if [ -d /usr/include/firebird ]; then
  ln -sfn /usr/include/firebird "$SYSROOT/firebird"
  for h in ibase.h iberror.h ib_util.h; do
    [ -f /usr/include/$h ] && ln -sfn /usr/include/$h "$SYSROOT/$h"
  done
fi

LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DQUILLON_MINGW_OPENSSL="$OPENSSL_PREFIX" -DQUILLON_MINGW_SYSROOT="$SYSROOT" \
  -DCMAKE_BUILD_TYPE=Release "${LAUNCHER[@]}" "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target QuillonAppserver QuillonStarter quillon-scramble
ls -l "$BUILD_DIR"/bin/QuillonAppserver.exe "$BUILD_DIR"/bin/QuillonStarter.exe "$BUILD_DIR"/bin/quillon-scramble.exe
