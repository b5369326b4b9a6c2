#!/usr/bin/env bash
# The frame provider as the perception manager sees it: perception_host activates
# TessaviewSourceProvider over TessaviewNox and camsim's camera. Without the service the
# activation fails; with the service and no camera it succeeds without a provider, and the
# camera's arrival registers one infrared source; face authentication and Start give Gray8 640x480 at
# 60 fps; a service restart in the middle makes the source unavailable once, then frames come
# again without a new Start. The last frame is written to the run folder's
# provider_infrared.png. Every wait is bounded; camsim and the service are stopped on exit.
# Usage: tools/perception_host/demo.sh <build-dir>   (system root: $TESSAVIEW_ROOT/provider)
set -euo pipefail
build="${1:?usage: tools/perception_host/demo.sh <build-dir>}"
build="$(cd "$build" && pwd)"
run="${TESSAVIEW_ROOT:-$PWD/run}"
mkdir -p "$run"
run="$(cd "$run" && pwd)"
export TESSAVIEW_ROOT="$run/provider"
rm -rf "$TESSAVIEW_ROOT"
mkdir -p "$TESSAVIEW_ROOT"
bin="$build/bin"
# The installed layout the SDK session expects: the camera module in "../x64/" beside the
# service's folder.
layout="$TESSAVIEW_ROOT/install"
mkdir -p "$layout/bin"
cp "$bin/TessaviewNox" "$layout/bin/"
ln -s "$build/lib" "$layout/lib"
ln -s "$build/lib" "$layout/x64"
host=(timeout 120 "$bin/perception_host" --component "$build/lib/libTessaviewSourceProvider.so")
cleanup() {
  "$bin/scm_control" stop TessaviewNox >/dev/null 2>&1 || true
  "$layout/bin/TessaviewNox" -UnregServer >/dev/null 2>&1 || true
  "$bin/camsim" stop >/dev/null 2>&1 || true
}
trap cleanup EXIT
. "$(dirname "$0")/../../scripts/demo_service.sh"
wait_state() { demo_wait_service_state "$bin/scm_control" "$1"; }

echo "== no camera service"
if "${host[@]}" | sed 's/^/  /'; then :; fi

"$bin/camsim" start --cameras 1 --product 0A66 >/dev/null
"$layout/bin/TessaviewNox" -Service
"$bin/regsvr" "$build/lib/TessaviewNoxPS.so" >/dev/null
"$bin/scm_control" start TessaviewNox >/dev/null
wait_state 4
"$bin/camsim" unplug cam0 >/dev/null
echo "== the service without a camera; the camera is plugged in after 2 s"
( sleep 2; "$bin/camsim" plug cam0 >/dev/null ) &
"${host[@]}" --face-auth --seconds 4 | sed 's/^/  /'
wait

echo "== 8 s of face authentication; the service stops after 2 s and starts 2 s later"
(
  sleep 2
  "$bin/scm_control" stop TessaviewNox >/dev/null
  wait_state 1
  sleep 2
  "$bin/scm_control" start TessaviewNox >/dev/null
  wait_state 4
) &
"${host[@]}" --face-auth --seconds 8 --png "$run/provider_infrared.png" | sed 's/^/  /'
wait
