#!/usr/bin/env bash
# Sets up, builds and runs the system's main job on the simulated camera: starts camsim with a
# camera plugged in, then shows from other processes what the system finds, what the camera
# answers, and what the camera hardware library reads and streams from it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"
export TESSAVIEW_ROOT="${TESSAVIEW_ROOT:-$root/run}"
mkdir -p "$TESSAVIEW_ROOT"
if [ ! -x "$build/bin/camsim" ] || [ ! -x "$build/bin/zanto_probe" ]; then
  echo "camsim or zanto_probe is not built yet: nothing to run" >&2
  exit 1
fi
exec bash "$root/tools/zanto_probe/demo.sh" "$build"
