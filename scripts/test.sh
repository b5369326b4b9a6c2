#!/usr/bin/env bash
# Sets up, builds and runs every test. Each test case runs in its own process with its own
# system root, so they run in parallel. A test passes on its first run or fails the suite.
#   bash scripts/test.sh [--quick] [cmake arguments...]
# --quick leaves out the tests labelled `long` (soaks and real-time streaming of many seconds).
# With TS_SETUP_DONE=1 the packages are taken as installed (CI installs them once).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
select=()
if [ "${1:-}" = "--quick" ]; then
  select=(-LE long)
  shift
fi
if [ "${TS_SETUP_DONE:-}" != 1 ]; then bash "$root/scripts/setup.sh"; fi
bash "$root/scripts/build.sh" "$@"
build="${BUILD_DIR:-$root/build}"
cd "$build"
ctest -j "$(nproc)" --output-on-failure --timeout 300 "${select[@]}"
