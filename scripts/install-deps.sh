#!/bin/bash
# Installs the Debian packages that building, testing and running the project need; with
# --windows, those of the Windows cross build and its tests under Wine instead.
# Idempotent: only missing packages are installed; safe to run again.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libboost1.81-dev libssl-dev zlib1g-dev libsystemd-dev openssl
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils firebird3.0-server
  libgtest-dev libgmock-dev
  systemd
  clang libclang-rt-14-dev
  libreadline-dev
  qt6-base-dev libgl-dev fonts-dejavu-core
  curl haproxy nginx-light
)
if [ "${1:-}" = --windows ]; then
  PACKAGES=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
    libz-mingw-w64-dev libboost1.81-dev firebird-dev googletest
    wine wine64
    xvfb x11-apps imagemagick fonts-dejavu-core locales
    xz-utils perl make curl openssl ccache ninja-build cmake
  )
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
# The packaged servers are not needed as system services: tests start private instances.
if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
  $SUDO systemctl disable --now firebird3.0 >/dev/null 2>&1 || true
  $SUDO systemctl disable --now nginx >/dev/null 2>&1 || true
fi
