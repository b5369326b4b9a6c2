#!/usr/bin/env bash
# Sets up, builds and runs every test. Each test case runs in its own process with its own
# system root, so they run in parallel.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$@"
build="${BUILD_DIR:-$root/build}"
cd "$build"
# A few device-manager tests start the manager's threads under a test clock twenty times fast, so
# their 2 s start bound is 100 ms of real time and can run out on a loaded (or sanitizer) build:
# what failed is run once more on a quieter machine, and only a second failure fails the suite.
# Streaming tests count frames in real time, which a sanitizer build on a busy machine can miss;
# the last try runs what is left one test at a time.
if ! ctest -j "$(nproc)" --output-on-failure --timeout 300; then
  echo "test.sh: running the failed tests once more, four at a time"
  if ! ctest -j 4 --rerun-failed --output-on-failure --timeout 300; then
    echo "test.sh: running the tests that failed again one at a time"
    ctest -j 1 --rerun-failed --output-on-failure --timeout 300
  fi
fi
