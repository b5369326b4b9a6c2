#!/usr/bin/env bash
# Sets up, builds and runs every test. Each test case runs in its own process with its own
# system root, so they run in parallel.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$@"
build="${BUILD_DIR:-$root/build}"
cd "$build"
# Streaming tests count frames in real time, which a sanitizer build on a busy machine can fall
# short of: what failed runs once more, one test at a time, and only a second failure fails the
# suite.
if ! ctest -j "$(nproc)" --output-on-failure --timeout 300; then
  echo "test.sh: running the failed tests once more, one at a time"
  ctest -j 1 --rerun-failed --output-on-failure --timeout 300
fi
