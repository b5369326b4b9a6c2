#!/usr/bin/env bash
# Runs the built suite's clock-sensitive tests (the label `clock`, see cmake/TsHelpers.cmake) again
# in time namespaces, at an apparent uptime of 20 s and of one year, so that no test depends on how
# long the machine has been up (a clock's absolute value, a 32-bit tick count that wrapped after
# 49.7 days). The rest compute on buffers and files and wait for no time: run again, they would
# only lengthen CI. Time namespaces need root (or the right capability) and Linux 5.6; where
# `unshare -T` is refused, the script says so and ends with success.
# The two uptimes run side by side, each with half of the processors: their tests mostly wait on
# the clock, and the three-minute service soak among them would otherwise be waited for twice in
# a row. Each run has a folder of its own that names the build folder as its one subfolder, so
# the two keep their logs and measured times (Testing/) apart; each starts from the build's
# measured times, which order the longest tests first. Each run's output is shown once it ended.
#   BUILD_DIR=<build folder> bash scripts/test_uptimes.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
if ! unshare -T --monotonic 0 --boottime 0 true 2>/dev/null; then
  echo "test_uptimes: time namespaces are not allowed here (unshare -T failed):" \
    "the suite is not run at other uptimes"
  exit 0
fi
# The boot clock's offset of the time namespace this script runs in, in whole seconds (0 in the
# host's, or where the kernel does not say).
own_boottime_offset() {
  awk '$1 == "boottime" { print $2; found = 1 } END { if (!found) print 0 }' \
    /proc/self/timens_offsets 2>/dev/null || echo 0
}
jobs=$(( $(nproc) / 2 ))
if [ "$jobs" -lt 1 ]; then jobs=1; fi
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
uptimes=(20 31536000)
pids=()
for uptime in "${uptimes[@]}"; do
  # The offsets move the namespace's monotonic and boot clocks from this machine's uptime (its boot
  # clock; the monotonic clock is the same unless the machine has slept). A new namespace's
  # offsets count from the host's clocks, not from those of a time namespace this script may
  # already run in (a container's, or CI run at another uptime): its own offset is taken back.
  offset=$((uptime - $(cut -d. -f1 /proc/uptime) + $(own_boottime_offset)))
  run="$logs/$uptime"
  mkdir -p "$run/Testing/Temporary"
  printf 'subdirs([==[%s]==])\n' "$build" >"$run/CTestTestfile.cmake"
  if [ -f "$build/Testing/Temporary/CTestCostData.txt" ]; then
    cp "$build/Testing/Temporary/CTestCostData.txt" "$run/Testing/Temporary/"
  fi
  echo "test_uptimes: the clock-sensitive tests at an apparent uptime of ${uptime} s"
  unshare -T --monotonic "$offset" --boottime "$offset" \
    ctest --test-dir "$run" -j "$jobs" --output-on-failure --timeout 300 --no-tests=error \
    -L '^clock$' >"$run.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!uptimes[@]}"; do
  status=0
  wait "${pids[$i]}" || status=$?
  echo "test_uptimes: at an apparent uptime of ${uptimes[$i]} s:"
  cat "$logs/${uptimes[$i]}.log"
  if [ "$status" -ne 0 ]; then failed=1; fi
done
exit "$failed"
