#!/usr/bin/env bash
# The device-list COM server in the main job: regsvr registers libTSNOX.so (class and type
# library), devlist_probe lists as a COM client the cameras of the advanced camera-control
# module's stand-in, scripted by its text file in the system root, with their information and
# temperatures; regsvr -u unregisters the server and devlist_probe then finds no class. Each run
# is followed by its exit status.
# Usage: tools/devlist_probe/demo.sh <build-dir>   (system root: TESSAVIEW_ROOT, default ./run)
set -euo pipefail
build="${1:?usage: tools/devlist_probe/demo.sh <build-dir>}"
build="$(cd "$build" && pwd)"
export TESSAVIEW_ROOT="${TESSAVIEW_ROOT:-$PWD/run}"
server="$build/lib/libTSNOX.so"
standin="$build/lib/libacc_standin.so"
for tool in "$build/bin/regsvr" "$build/bin/devlist_probe" "$server" "$standin"; do
  if [ ! -e "$tool" ]; then
    echo "demo: $tool is not built" >&2
    exit 1
  fi
done

module="$TESSAVIEW_ROOT/devlist/libacc_standin.so"
mkdir -p "$(dirname "$module")"
cp "$standin" "$module"
cat >"$module.txt" <<'SCRIPT'
count 2
camera 0 name=Depth_Camera_M410 serial=M410-0001 did=/dev/camsim/0 model=2097166 orientation=0 streams=7 firmware=2,2,0,32425
camera 1 name=Depth_Camera_M520 serial=M520-0002 did=/dev/camsim/1 model=2097167 orientation=1 streams=3 firmware=2,1,0,100
temperature -102 2 0 2 0 41 0 1 38 0
SCRIPT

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
