#!/usr/bin/env bash
# Sets up, builds and runs every test. Each test case runs in its own process with its own
# system root, so they run in parallel.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$@"
build="${BUILD_DIR:-$root/build}"
cd "$build"
ctest -j "$(nproc)" --output-on-failure --timeout 300
