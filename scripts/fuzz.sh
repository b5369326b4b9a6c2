#!/usr/bin/env bash
# Builds the fuzzing configuration (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer)
# into build-fuzz/ (or $FUZZ_BUILD_DIR) and runs every fuzz target for SECONDS each (default 60),
# starting from its saved inputs. Prints per target the executions, the coverage and any finding;
# new interesting inputs go to build-fuzz/fuzz-work/<target>/ (the saved corpus is not changed), a
# finding's input to build-fuzz/fuzz-work/<target>/findings/. Exits non-zero when a target found
# something. FUZZ_JOBS runs that many targets at once (default 1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${FUZZ_JOBS:-1}"
bash "$root/scripts/setup.sh"
# clang warns of other things than g++, which the code is held to: its warnings stay warnings.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DTS_FUZZ=ON -DTS_BENCHMARKS=OFF \
  -DTS_WERROR=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_targets

work="$build/fuzz-work"
mkdir -p "$work"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_one() {
  local target="$1" corpus="$2"
  local dir="$work/$target"
  mkdir -p "$dir/corpus" "$dir/findings"
  local log="$dir/log.txt"
  set +e
  "$build/bin/$target" "$dir/corpus" "$corpus" -max_total_time="$seconds" -timeout=30 \
    -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 -artifact_prefix="$dir/findings/" \
    >"$log" 2>&1
  local rc=$?
  set -e
  local execs cov finding
  execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)"
  finding="$(ls "$dir/findings" 2>/dev/null | head -5 | tr '\n' ' ')"
  if [ "$rc" -eq 0 ] && [ -z "$finding" ]; then
    printf '%-45s executions %-10s coverage %-6s no finding\n' "$target" "${execs:-?}" "${cov:-?}"
  else
    printf '%-45s executions %-10s coverage %-6s FINDING %s(see %s)\n' "$target" "${execs:-?}" \
      "${cov:-?}" "$finding" "$log"
    return 1
  fi
}

status=0
pids=()
while read -r target corpus; do
  [ -n "$target" ] || continue
  run_one "$target" "$corpus" &
  pids+=($!)
  if [ "${#pids[@]}" -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done <"$build/fuzz_targets.txt"
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit "$status"
