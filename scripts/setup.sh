#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks, the format check and the
# fuzzing build (clang with its libFuzzer and sanitizer runtimes) need.
# Idempotent: packages already present are left alone. Run as root (or with sudo available).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  liblog4cxx-dev libapr1-dev libaprutil1-dev libexpat1-dev
  libtinyxml2-dev libboost-dev libsqlite3-dev
  libyuv-dev libpng-dev libsimde-dev
  clang libclang-rt-14-dev clang-format ccache
)

missing=()
for p in "${packages[@]}"; do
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
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
