#!/usr/bin/env bash
# SDK applications over the camera service: TessaviewNox in the background over camsim's
# generation-1.0 camera; two qvr_stream_probe processes read colour, depth and infrared (and
# colour and depth) at once while a third joins for a second and leaves; each prints per stream
# its frames, drops and stamp spacing, and the first writes a picture per stream into the run
# folder's sdk_app/ and, through the camera module's projection, its last depth frame on the
# colour pixels (sdk_app_depth_on_colour.png, of the still scene the service's
# service_depth_on_colour.png shows). Last, the service is stopped under a reading probe, whose
# read fails (no hang). Every wait is bounded; camsim and the service are stopped on exit.
# Usage: tools/qvr_stream_probe/demo.sh <build-dir>   (system root: $TESSAVIEW_ROOT/sdk)
set -euo pipefail
build="${1:?usage: tools/qvr_stream_probe/demo.sh <build-dir>}"
build="$(cd "$build" && pwd)"
run="${TESSAVIEW_ROOT:-$PWD/run}"
export TESSAVIEW_ROOT="$run/sdk"
rm -rf "$TESSAVIEW_ROOT"
mkdir -p "$TESSAVIEW_ROOT"
bin="$build/bin"
cleanup() {
  "$bin/scm_control" stop TessaviewNox >/dev/null 2>&1 || true
  "$bin/TessaviewNox" -UnregServer >/dev/null 2>&1 || true
  "$bin/camsim" stop >/dev/null 2>&1 || true
}
trap cleanup EXIT
. "$(dirname "$0")/../../scripts/demo_service.sh"
. "$(dirname "$0")/../../scripts/demo_camsim.sh"
wait_state() { demo_wait_service_state "$bin/scm_control" "$1"; }

"$bin/camsim" start --cameras 1 --product 0A66
"$bin/camsim" state cam0 video.scene_time_us "$demo_projection_scene_us" >/dev/null
"$bin/TessaviewNox" -Service
# As the installer leaves it: the applications use the proxy/stub library's registration.
"$bin/regsvr" "$build/lib/TessaviewNoxPS.so" >/dev/null
"$bin/scm_control" start TessaviewNox >/dev/null
wait_state 4
echo "== two SDK applications for 4 s (colour, depth, infrared; colour and depth), a third joins"
# Beside, not over, the pictures zanto_probe wrote into the run folder.
mkdir -p "$run/sdk_app"
timeout 60 "$bin/qvr_stream_probe" --ms 4000 --png "$run/sdk_app" >"$TESSAVIEW_ROOT/first.log" 2>&1 &
first=$!
timeout 60 "$bin/qvr_stream_probe" --ms 4000 --streams 3 >"$TESSAVIEW_ROOT/second.log" 2>&1 &
second=$!
sleep 1
timeout 60 "$bin/qvr_stream_probe" --ms 1000 --streams 1 | sed 's/^/  third: /'
status=0
wait "$first" || status=1
wait "$second" || status=1
sed 's/^/  first: /' "$TESSAVIEW_ROOT/first.log"
sed 's/^/  second: /' "$TESSAVIEW_ROOT/second.log"
[ "$status" -eq 0 ] || { echo "an application failed" >&2; exit 1; }
echo "== the service stops under a reading application"
timeout 60 "$bin/qvr_stream_probe" --ms 20000 >"$TESSAVIEW_ROOT/stopped.log" 2>&1 &
reader=$!
sleep 1.5
"$bin/scm_control" stop TessaviewNox >/dev/null
wait_state 1
if wait "$reader"; then
  echo "the read did not fail" >&2
  exit 1
fi
sed 's/^/  reader: /' "$TESSAVIEW_ROOT/stopped.log"
grep -q '^read failed: ' "$TESSAVIEW_ROOT/stopped.log"
