#!/usr/bin/env bash
# The device-list COM server in the main job: starts camsim with a generation-1.0 camera, regsvr
# registers libTSNOX.so (class and type library), devlist_probe lists as a COM client the cameras
# of the advanced camera-control module's stand-in, which without a script answers from camsim's
# cameras through the older hardware library, with their information and temperatures; regsvr -u
# unregisters the server and devlist_probe then finds no class. Each run is followed by its exit
# status.
# Usage: tools/devlist_probe/demo.sh <build-dir>   (system root: TESSAVIEW_ROOT, default ./run)
set -euo pipefail
build="${1:?usage: tools/devlist_probe/demo.sh <build-dir>}"
build="$(cd "$build" && pwd)"
export TESSAVIEW_ROOT="${TESSAVIEW_ROOT:-$PWD/run}"
mkdir -p "$TESSAVIEW_ROOT"
camsim="$build/bin/camsim"
server="$build/lib/libTSNOX.so"
standin="$build/lib/libacc_standin.so"
. "$(dirname "$0")/../../scripts/demo_camsim.sh"
demo_require "$camsim" "$build/bin/regsvr" "$build/bin/devlist_probe" "$server" "$standin"

demo_fresh_camsim "$camsim"
camera="$("$camsim" add 0A66)"
"$camsim" state "$camera" fw.mems_temp 4150 >/dev/null
"$camsim" state "$camera" fw.ir_temp 36 >/dev/null

module="$TESSAVIEW_ROOT/devlist/libacc_standin.so"
mkdir -p "$(dirname "$module")"
cp "$standin" "$module"
# No script beside it: the stand-in answers from the hardware library's cameras.
rm -f "$module.txt"

run() {
  echo
  echo "$ $*"
  local status=0
  "$build/bin/$@" 2>&1 || status=$?
  echo "exit status $status"
}

run regsvr "$server"
run devlist_probe --module "$module"
run regsvr -u "$server"
run devlist_probe
