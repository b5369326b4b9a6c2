#!/usr/bin/env bash
# Sets up, builds and runs the system's main job on the simulated camera: starts camsim with a
# camera plugged in, then shows from other processes what the system finds, what the camera
# answers, and what the camera hardware library reads and streams from it; then the firmware
# update tool checks, compares and updates a camera; then the device-list COM server is
# registered, lists its cameras to a COM client and is unregistered; then the installer helpers
# read the OEM id and run their custom actions in installer order; then runs the camera service
# in the background owning the camera, with a client process of its camera objects, through
# suspend, resume, unplug and plug.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"
export TESSAVIEW_ROOT="${TESSAVIEW_ROOT:-$root/run}"
bash "$root/tools/zanto_probe/demo.sh" "$build"
bash "$root/tools/flashtool/demo.sh" "$build"
bash "$root/tools/qvr_stream_probe/demo.sh" "$build"
bash "$root/tools/perception_host/demo.sh" "$build"
bash "$root/tools/devlist_probe/demo.sh" "$build"
bash "$root/installer/demo.sh" "$build"
exec bash "$root/tools/scm_control/service_demo.sh" "$build"
