#!/usr/bin/env bash
# The system's main job on the simulated camera, in 13 steps (the README's numbered list):
# installs the packages it misses, builds the programs it runs and only those, then runs the demo
# scripts of tools/ and installer/ one after another: the camera as camsim and the hardware
# libraries see it (steps 1-3), the service's camera binding, stream pipeline and projection
# (4-6), an SDK session (7), the firmware update tool (8), SDK applications and the frame provider
# over the camera service (9-10), the device-list COM server (11), the installer's helpers (12) and
# the camera service in the background with a client, the virtual camera and power events (13).
# Each step prints a numbered line as it starts and what a person needs of its output (the
# filter is scripts/demo_output.awk); all of it goes to <system root>/demo.log, and --verbose
# prints all of it here. At the end: a table of the steps, their results and what each wrote, and
# one contact sheet of every picture the run wrote (<system root>/contact_sheet.png).
# Usage: bash scripts/demo.sh [--verbose]   (build folder: BUILD_DIR, default build/; system
# root: TESSAVIEW_ROOT, default run/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
verbose=0
for arg in "$@"; do
  case "$arg" in
    --verbose | -v) verbose=1 ;;
    --help | -h)
      sed -n '2,15s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    *)
      echo "demo: unknown argument $arg (usage: bash scripts/demo.sh [--verbose])" >&2
      exit 2
      ;;
  esac
done
build="${BUILD_DIR:-$root/build}"
export TESSAVIEW_ROOT="${TESSAVIEW_ROOT:-$root/run}"
mkdir -p "$TESSAVIEW_ROOT"
TESSAVIEW_ROOT="$(cd "$TESSAVIEW_ROOT" && pwd)"
out="$TESSAVIEW_ROOT"
steps=13
log="$out/demo.log"
state="$out/demo.state"
: >"$log"
: >"$state"
# Pictures older than this run are not on its contact sheet.
started="$out/demo.started"
touch "$started"
begin=$SECONDS

# The programs and modules the steps run or load, as CMake targets.
targets=(
  camsim camsim_probe zanto_probe zantodll_probe noxcam_probe nox_pipeline_probe
  nox_projection_probe_main qvrsession_probe make_signed_image Flashtool FlashtoolEngine
  TessaviewNox TessaviewNoxPS qvrcamera_nox_m410 qvrlog scm_control qvr_stream_probe nox_probe
  TessaviewSourceProvider perception_host TSNOX acc_standin regsvr devlist_probe zanto_wrapper
  qvrsdkCA2 customaction_run contact_sheet
)
echo "Tessaview main job: setup, a build of the ${#targets[@]} programs it runs, then $steps steps;"
echo "lines beginning with -- are the demo's own words, the others the tools' own output (all of it in $log)"
bash "$root/scripts/setup.sh"
build_status=0
if [ "$verbose" -eq 1 ]; then
  TS_BUILD_TARGETS="${targets[*]}" BUILD_DIR="$build" bash "$root/scripts/build.sh" 2>&1 |
    tee -a "$log" || build_status=$?
else
  # Ninja's own progress, one line per quarter of the build; every other line (a warning, an
  # error) as it comes.
  TS_BUILD_TARGETS="${targets[*]}" BUILD_DIR="$build" bash "$root/scripts/build.sh" 2>&1 |
    tee -a "$log" | awk '
      /^\[0\// { next }
      /^\[[0-9]+\/[0-9]+\] / {
        split(substr($1, 2), n, "/")
        quarter = int(4 * n[1] / n[2])
        if (!seen || quarter != last || n[1] == n[2]) { print "build " substr($0, 1, 140); fflush() }
        seen = 1
        last = quarter
        next
      }
      /^ninja: no work to do/ { print "build: " $0; next }
      { print; fflush() }' || build_status=$?
fi
if [ "$build_status" -ne 0 ]; then
  echo "demo: the build failed (exit $build_status); the full output is in $log" >&2
  exit 1
fi

# Each part is a demo script of its own that runs one or more steps; its output goes to the log
# and through the filter.
results=()
run_part() {
  local first="$1" script="$2" name status=0
  name="$(basename "$(dirname "$script")")"
  # Called as a condition, so a failing pipeline does not end the script: its status is read.
  bash "$root/$script" "$build" 2>&1 | tee -a "$log" |
    awk -f "$root/scripts/demo_output.awk" -v part="$name" -v first="$first" -v steps="$steps" \
      -v state="$state" -v root="$out" -v verbose="$verbose"
  status=${PIPESTATUS[0]}
  local k last
  last=$(awk '$1 == "step" { k = $2 } END { print k + 0 }' "$state")
  for k in $(awk -v f="$first" '$1 == "step" && $2 >= f { print $2 }' "$state"); do
    if [ "$status" -eq 0 ] || [ "$k" -lt "$last" ]; then
      results[$k]=ok
    else
      results[$k]="failed (exit $status)"
    fi
  done
  return "$status"
}
failed=0
for part in "1 tools/zanto_probe/demo.sh" "8 tools/flashtool/demo.sh" \
  "9 tools/qvr_stream_probe/demo.sh" "10 tools/perception_host/demo.sh" \
  "11 tools/devlist_probe/demo.sh" "12 installer/demo.sh" "13 tools/scm_control/service_demo.sh"; do
  read -r first script <<<"$part"
  if ! run_part "$first" "$script"; then
    failed=1
    echo "demo: $script failed; the steps after it are not run (the full output is in $log)" >&2
    break
  fi
done

# The pictures of this run, in the order they were written.
cd "$out"
mapfile -t pictures < <(find . -name '*.png' ! -name contact_sheet.png -newer "$started" \
  -printf '%T@ %P\n' | sort -n | cut -d' ' -f2-)
sheet="-"
if [ "${#pictures[@]}" -gt 0 ] && "$build/bin/contact_sheet" contact_sheet.png "${pictures[@]}"; then
  sheet="$out/contact_sheet.png"
fi

echo
printf '%-5s %-20s %s\n' step result "what it wrote (in $out)"
for ((k = 1; k <= steps; ++k)); do
  wrote=$(awk -v k="$k" '$1 == "wrote" && $2 == k { printf "%s%s", sep, $3; sep = ", " }' "$state")
  line=$(printf '%-5s %-20s %s' "$k" "${results[$k]:-not run}" "${wrote:--}")
  [ "$verbose" -eq 1 ] || [ "${#line}" -le 160 ] || line="${line:0:157}..."
  echo "$line"
done
echo "contact sheet of the ${#pictures[@]} pictures: $sheet; $((SECONDS - begin)) s in all"
rm -f "$started" "$state"
exit "$failed"
