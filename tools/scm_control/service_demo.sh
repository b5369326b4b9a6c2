#!/usr/bin/env bash
# The camera service in the background: registers TessaviewNox as the service of a system root,
# starts it through the service control manager with camsim's generation-1.0 camera plugged in,
# runs a client process of its camera objects against it (nox_probe: the camera listed, its name,
# device record, profiles and a property, depth and colour streamed for a second, each frame found
# in the pool mapped by name), shows its status, event log and the SDK log's event lines as camsim
# suspends, resumes, unplugs and plugs the camera, then stops and unregisters it. While it runs,
# camsim's simulated virtual camera driver acquires and runs its pin through the service's bridge,
# reads and sets brightness, and writes the last frame it got as $TESSAVIEW_ROOT/virtual_camera.png.
# Every wait is bounded; camsim and the service are stopped on exit.
# Usage: tools/scm_control/service_demo.sh <build-dir>   (system root: $TESSAVIEW_ROOT/service)
set -euo pipefail
build="${1:?usage: tools/scm_control/service_demo.sh <build-dir>}"
build="$(cd "$build" && pwd)"
out="${TESSAVIEW_ROOT:-$PWD/run}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
export TESSAVIEW_ROOT="$out/service"
rm -rf "$TESSAVIEW_ROOT"
mkdir -p "$TESSAVIEW_ROOT"
bin="$build/bin"
log="$TESSAVIEW_ROOT/eventlog/Application.log"
shown=0
# The SDK log: with nothing configured, the service writes the default properties (all levels to
# logs/qvrlog.log) once its temporary folder exists and the variable is set; the logging module
# is loaded from beside the program.
mkdir -p "$TESSAVIEW_ROOT/C/Windows/Temp/tssdk_logs"
export KOLVA_LIBQTRNOTIFY64=1 KOLVA_LIBQTRNOTIFY32=1
[ -e "$bin/libqvrlog.so" ] || ln -s ../lib/libqvrlog.so "$bin/libqvrlog.so"
sdklog="$TESSAVIEW_ROOT/logs/qvrlog.log"
sdkshown=0

# The event-log entries written since the last call (source, type, ..., text).
events() {
  [ -f "$log" ] || return 0
  local total
  total=$(wc -l <"$log")
  if [ "$total" -gt "$shown" ]; then
    tail -n +"$((shown + 1))" "$log" | awk -F'\t' '{ printf "  event log [%s type %s] %s\n", $1, $2, $NF }'
  fi
  shown=$total
  sdk
}
# The SDK log's device, power and resume lines written since the last call. Its entries carry no
# separator (the collector's layout is the bare message), so the lines are picked out by their text.
sdk() {
  [ -f "$sdklog" ] || return 0
  local total
  total=$(wc -c <"$sdklog")
  if [ "$total" -gt "$sdkshown" ]; then
    tail -c +"$((sdkshown + 1))" "$sdklog" | head -c "$((total - sdkshown))" |
      grep -aoE 'OnDeviceEvent Type: [0-9]+|DBT_DEVICE(ARRIVAL|REMOVECOMPLETE|QUERYREMOVE)|SuspendResumeNotificationCalllback( DONE)? [0-9]+|StartResumedWatchdog elapsed\.|cameraExists (true|false) \([^)]*\)\.|m_suspendResumeState = (true|false)\.|Platform Init Start!!' |
      sed 's/^/  sdk log: /' || true
  fi
  sdkshown=$total
}
status() { "$bin/scm_control" query TessaviewNox | sed -n 's/^STATE: /  status: /p'; }
. "$(dirname "$0")/../../scripts/demo_service.sh"
wait_state() { demo_wait_service_state "$bin/scm_control" "$1"; }
step() {
  echo "== $*"
  "$@"
  sleep 0.5
  status
  events
}
# Queues a request of camsim's virtual camera driver and waits (at most 20 s; an acquire waits up
# to 10 s for its stream's first frame) until the driver has the service's reply, which it prints.
vcam_request() {
  local id
  id=$("$bin/camsim" vcam "$@" | sed -n 's/^queued message //p')
  for _ in $(seq 1 200); do
    if "$bin/camsim" vcam show | grep -m1 "^reply .* msgId=$id " | sed "s/^/  vcam $* -> /"; then
      return 0
    fi
    sleep 0.1
  done
  echo "the driver got no reply to its message $id" >&2
  return 1
}
cleanup() {
  "$bin/scm_control" stop TessaviewNox >/dev/null 2>&1 || true
  "$bin/camsim" stop >/dev/null 2>&1 || true
}
trap cleanup EXIT

"$bin/camsim" start --cameras 1 --product 0A66
echo "== TessaviewNox -Service (registers the class, the AppID and the service)"
"$bin/TessaviewNox" -Service
# The installer's other step: the proxy/stub library the applications use.
"$bin/regsvr" "$build/lib/TessaviewNoxPS.so" >/dev/null
echo "== scm_control start TessaviewNox"
"$bin/scm_control" start TessaviewNox >/dev/null
wait_state 4
status
events
echo "== nox_probe (a client of the running service's camera objects, through the service client)"
timeout --foreground 60 "$bin/nox_probe"
events
echo "== camsim vcam (the virtual camera driver, served by the service's bridge)"
"$bin/camsim" vcam show | grep '^panel' | sed 's/^/  /' || true
# The camera streams 640x480 colour alone only at 60 fps: at 30 the pin is refused
# (0xC0000001), and a stop request lets the driver ask again.
vcam_request acquire 640 480 30
vcam_request pin 1 0
vcam_request acquire 640 480 60
vcam_request pin 1 3
sleep 1
# The frames it got in that second, and the step of their time stamps (100 ns units).
"$bin/camsim" vcam show | grep -v '^reply' | sed 's/^/  /'
vcam_request pin 3 2
vcam_request read vpa 0
vcam_request write vpa 0 3
vcam_request read vpa 0
"$bin/camsim" vcam frame "$out/virtual_camera.png"
echo "  the last frame the driver got: $out/virtual_camera.png"
vcam_request pin 2 0
step "$bin/camsim" suspend
step "$bin/camsim" resume --automatic
step "$bin/camsim" unplug cam0
step "$bin/camsim" plug cam0
# The resume's watchdog closes its window 6 s after the resume.
sleep 5
events
echo "== scm_control stop TessaviewNox"
"$bin/scm_control" stop TessaviewNox >/dev/null
wait_state 1
status
events
echo "== TessaviewNox -UnregServer"
"$bin/TessaviewNox" -UnregServer
trap - EXIT
"$bin/camsim" stop
