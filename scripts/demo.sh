#!/usr/bin/env bash
# Sets up, builds and runs the system's main job on the simulated camera: starts camsim with a
# camera plugged in, then shows from a second process what the system finds and what the camera answers.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"
export TESSAVIEW_ROOT="${TESSAVIEW_ROOT:-$root/run}"
mkdir -p "$TESSAVIEW_ROOT"
if [ ! -x "$build/bin/camsim" ]; then
  echo "camsim is not built yet: nothing to run" >&2
  exit 1
fi
exec bash "$root/camsim/demo.sh" "$build"
