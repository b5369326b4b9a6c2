#!/usr/bin/env bash
# The main job on the simulated camera: starts camsim with one camera, then shows from a second
# process that the camera's three interfaces are found and its firmware answers GVD; stops camsim.
# Usage: camsim/demo.sh <build-dir>   (system root: TESSAVIEW_ROOT, default ./run)
set -euo pipefail
build="${1:?usage: camsim/demo.sh <build-dir>}"
build="$(cd "$build" && pwd)"
export TESSAVIEW_ROOT="${TESSAVIEW_ROOT:-$PWD/run}"
mkdir -p "$TESSAVIEW_ROOT"
camsim="$build/bin/camsim"
probe="$build/bin/camsim_probe"

# A camsim left running for this system root by an interrupted run goes first.
"$camsim" stop >/dev/null 2>&1 || true
"$camsim" start --cameras 1
trap '"$camsim" stop >/dev/null 2>&1 || true' EXIT
"$camsim" list
status=0
"$probe" || status=$?
trap - EXIT
"$camsim" stop
if [ "$status" -ne 0 ]; then
  echo "demo: the probe failed (exit $status)" >&2
fi
exit "$status"
