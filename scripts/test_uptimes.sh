#!/usr/bin/env bash
# Runs the built suite's clock-sensitive tests (the label `clock`, see cmake/TsHelpers.cmake) again
# in time namespaces, at an apparent uptime of 20 s and of one year, so that no test depends on how
# long the machine has been up (a clock's absolute value, a 32-bit tick count that wrapped after
# 49.7 days). The rest compute on buffers and files and wait for no time: run again, they would
# only lengthen CI. Time namespaces need root (or the right capability) and Linux 5.6; where
# `unshare -T` is refused, the script says so and ends with success.
#   BUILD_DIR=<build folder> bash scripts/test_uptimes.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
if ! unshare -T --monotonic 0 --boottime 0 true 2>/dev/null; then
  echo "test_uptimes: time namespaces are not allowed here (unshare -T failed):" \
    "the suite is not run at other uptimes"
  exit 0
fi
for uptime in 20 31536000; do
  # The offsets move the namespace's monotonic and boot clocks from this machine's uptime (its boot
  # clock; the monotonic clock is the same unless the machine has slept).
  offset=$((uptime - $(cut -d. -f1 /proc/uptime)))
  echo "test_uptimes: the clock-sensitive tests at an apparent uptime of ${uptime} s"
  unshare -T --monotonic "$offset" --boottime "$offset" \
    ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 300 --no-tests=error -L '^clock$'
done
