# Sourced by the main job's demo scripts that run TessaviewNox through the service control
# manager's stand-in.

# demo_wait_service_state <scm_control> <state>: polls (at most 20 s) until TessaviewNox's state
# is <state> (4 running, 1 stopped), or fails saying which state it did not reach.
demo_wait_service_state() {
  local _
  for _ in $(seq 1 200); do
    "$1" query TessaviewNox | grep -q "^STATE: $2 " && return 0
    sleep 0.1
  done
  echo "service did not reach state $2" >&2
  return 1
}
