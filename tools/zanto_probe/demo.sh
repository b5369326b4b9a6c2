#!/usr/bin/env bash
# The main job on the simulated camera: starts camsim with one camera; shows from a second process
# that its three interfaces are found and its firmware answers GVD (camsim_probe); then, from a
# third, what the camera hardware library makes of it (zanto_probe: devices, revisions, GVD record,
# temperatures, properties, a second of depth, infrared and colour streamed through the camera
# object, then a second of 1920x1080 colour at 30 fps, with frames delivered of those asked, frame
# numbers, drops and time-stamp spacing per stream, then depth with
# infrared, UV map and vertices beside colour, pictured into the system root, then the camera
# firmware's log of a minute of its clock and its flash log); then adds a generation-1.0 camera
# and shows from a fourth process what the older-generation library ZANTO_DLL makes of it
# through its older interface (zantodll_probe: cameras, opening, revisions, version report,
# temperatures), from a fifth what the service's camera binding over ZANTO_DLL makes of it
# (noxcam_probe: presence and location, properties with ranges, one set and IRLEM, the 476-byte
# calibration, each stream set briefly into the probe's buffers), what the service's stream
# pipeline over that binding makes of it (nox_pipeline_probe: three clients sharing the camera
# for a second with frames, frame numbers and drops each, the pins rebuilding as clients leave,
# a sixth SDK client refused with its text), and from a sixth what the camera
# service's projection makes of that camera's calibration and frames (nox_projection_probe: colour
# and depth aligned each onto the other camera, pictured into the system root as
# service_colour_on_depth.png and service_depth_on_colour.png); then what an SDK session finds
# (qvrsession_probe: version, folders, implementations, modules, hidden-camera list, a test frame
# read in each format and an image pool over 100 frames); stops camsim
# on every exit.
# Usage: tools/zanto_probe/demo.sh <build-dir>   (system root: TESSAVIEW_ROOT, default ./run)
# Ctrl-C stops the probe that runs and the demo at once, and camsim with them.
set -euo pipefail
build="${1:?usage: tools/zanto_probe/demo.sh <build-dir>}"
build="$(cd "$build" && pwd)"
export TESSAVIEW_ROOT="${TESSAVIEW_ROOT:-$PWD/run}"
mkdir -p "$TESSAVIEW_ROOT"
camsim="$build/bin/camsim"
. "$(dirname "$0")/../../scripts/demo_camsim.sh"
demo_require "$camsim" "$build/bin/camsim_probe" "$build/bin/zanto_probe" \
  "$build/bin/zantodll_probe" "$build/bin/noxcam_probe" "$build/bin/nox_pipeline_probe" \
  "$build/bin/nox_projection_probe" "$build/bin/qvrsession_probe"

# The one camera of this run: cameras an earlier run left in the root (a generation-1.0 camera
# the firmware tool burned, for one) are removed, so every run probes the same new camera.
demo_fresh_camsim "$camsim"
camera="$("$camsim" add 0AA3)"
"$camsim" list
# The camera's 32-bit clock (10 ns ticks) starts half a second before it wraps, so the streams
# show their time stamps unwrapped across it.
"$camsim" state "$camera" video.clock_start 4244967296 >/dev/null
# The firmware-log section streams depth for FWLOG_SECONDS (default 6) and shows the log of a
# minute of the firmware's clock: for a shorter run the firmware's clock (and its logging) runs
# that much faster. FWLOG_SECONDS=60 streams a real minute. The firmware's counter wraps about
# 42 s of its time after it starts; its flash log holds 70 records.
fwlog_seconds="${FWLOG_SECONDS:-6}"
case "$fwlog_seconds" in
  '' | *[!0-9]* | 0) echo "demo: FWLOG_SECONDS takes a whole number of seconds from 1" >&2; exit 2 ;;
esac
fwlog_scale=$(( fwlog_seconds >= 60 ? 1 : 60 / fwlog_seconds ))
"$camsim" state "$camera" fw.log_time_scale "$fwlog_scale" >/dev/null
"$camsim" state "$camera" fw.log_period_ms $(( 100 / fwlog_scale > 0 ? 100 / fwlog_scale : 1 )) >/dev/null
"$camsim" state "$camera" fw.flash_log_events 70 >/dev/null

run() {
  local name="$1" status=0
  shift
  local limit=$(( 60 + fwlog_seconds ))
  echo
  echo "== $name"
  # In the foreground process group, so that Ctrl-C reaches the probe at once.
  timeout --foreground "$limit" "$build/bin/$name" "$@" || status=$?
  if [ "$status" -eq 124 ]; then
    echo "demo: $name did not finish within $limit s" >&2
  elif [ "$status" -ne 0 ]; then
    echo "demo: $name failed (exit $status)" >&2
  fi
  return "$status"
}
status=0
run camsim_probe || status=$?
if [ "$status" -eq 0 ]; then
  run zanto_probe --firmware-log-seconds "$fwlog_seconds" || status=$?
fi
if [ "$status" -eq 0 ]; then
  # The older-generation library serves the generation-1.0 cameras (product ids 0A66 and 0AA1).
  echo
  echo "== camsim add 0A66"
  camera10="$("$camsim" add 0A66)"
  echo "$camera10"
  run zantodll_probe || status=$?
fi
if [ "$status" -eq 0 ]; then
  run noxcam_probe || status=$?
fi
if [ "$status" -eq 0 ]; then
  # The service's stream pipeline over the same binding: pins shared by in-process clients.
  run nox_pipeline_probe || status=$?
fi
if [ "$status" -eq 0 ]; then
  # The camera service's projection over the same camera, as its capture device hands it over, of
  # the still scene the SDK application pictures too.
  "$camsim" state "$camera10" video.scene_time_us "$demo_projection_scene_us" >/dev/null
  run nox_projection_probe || status=$?
fi
if [ "$status" -eq 0 ]; then
  run qvrsession_probe --images 100 || status=$?
fi
trap - EXIT
"$camsim" stop
exit "$status"
