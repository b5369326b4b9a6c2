# Sourced by the main job's demo scripts: checks that their programs are built, and gives each a
# camsim of its own with no camera an earlier step or run left in the system root. camsim is
# stopped on every exit; Ctrl-C and SIGTERM end the script.

# The still moment of camsim's scene (microseconds after a stream starts) at which the main job
# takes both pictures of depth on the colour pixels: the service's projection's
# (tools/zanto_probe/demo.sh) and the SDK application's (tools/qvr_stream_probe/demo.sh), which
# then show the same scene.
demo_projection_scene_us=1000000

# demo_require <path>...: every path exists, or the demo stops saying which is not built.
demo_require() {
  local tool
  for tool in "$@"; do
    if [ ! -e "$tool" ]; then
      echo "demo: $tool is not built" >&2
      exit 1
    fi
  done
}

# demo_fresh_camsim <camsim>: a camsim left running for this system root (an interrupted run)
# goes first; the new one starts without cameras, and the cameras kept in the root are removed.
demo_fresh_camsim() {
  demo_camsim="$1"
  "$demo_camsim" stop >/dev/null 2>&1 || true
  trap '"$demo_camsim" stop >/dev/null 2>&1 || true' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  "$demo_camsim" start --cameras 0
  local left
  for left in $("$demo_camsim" list | awk '{print $1}'); do
    "$demo_camsim" remove "$left" >/dev/null
  done
}
