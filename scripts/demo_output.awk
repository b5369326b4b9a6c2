# The main job's output filter (scripts/demo.sh): reads the output of one part of the main job (a
# demo script of tools/ or installer/), prints a numbered line as each step starts, and of the
# step's output what a person needs: the tools' own lines as they stand (indented by two), cut
# down or summed up in the demo's own words on lines that begin with "--", with expected failures
# marked "expected". Lines are never reworded; with verbose=1 every line is printed as it came.
# Variables: part (the demo script's name), first (the number of its first step), steps (the
# number of steps of the whole job), state (a file that gets "step K" as step K starts and
# "wrote K FILE" for each picture or file step K writes), root (the system root, to shorten
# paths), verbose.
# Lines longer than 160 characters (the demo's limit on its default output) end in "...".

function say(text) { emit("  -- " text) }
function keep(line) { emit("  " line) }
function emit(line) {
  if (!verbose && length(line) > 160) line = substr(line, 1, 157) "..."
  print line
  fflush()
}
function start(k) {
  step = k
  print "[" k "/" steps "] " title[k]
  fflush()
  print "step " k >> state
  fflush(state)
}
function wrote(path) {
  sub("^" root "/", "", path)
  print "wrote " step " " path >> state
  fflush(state)
}
# Notes said once per step, whichever line brings them up first.
function once(key, text) {
  if (!((step, key) in said)) {
    said[step, key] = 1
    say(text)
  }
}
function flush_sdk() {
  if (sdk_lines) say("the service's SDK log: " sdk_lines " lines of its device and power events (--verbose shows them)")
  sdk_lines = 0
}
function flush_vcam() {
  if (vcam_text != "") say("the driver's requests answered 0x00000000: " vcam_text)
  vcam_text = ""
}
# One custom action's report is over: what it changed in the registry and the device nodes.
function end_action(   text, i, c, l) {
  text = ""
  for (i = 1; i <= changes; ++i) {
    c = order[i]
    text = text (text == "" ? "" : ", ") c
    if (nodekind[c] != "") text = text " on " changed[c] " " nodekind[c] (changed[c] > 1 ? "s" : "")
  }
  if (text != "") say("registry: " text)
  delete changed
  delete order
  delete nodekind
  changes = 0
  if (node_lines || acted) {
    for (l in nodes) if (!(l in seen_nodes)) say("device node " l " removed")
    delete nodes
    for (l in seen_nodes) nodes[l] = seen_nodes[l]
    delete seen_nodes
  }
  node_lines = 0
  acted = 0
}
function flush_profiles() {
  if (profiles) {
    say(profiles " profiles: colour " kinds[1] + 0 ", depth " kinds[2] + 0 ", infrared " kinds[4] + 0 \
        " (--verbose lists them)")
  }
  profiles = 0
  delete kinds
}

BEGIN {
  title[1] = "the simulated camera's interfaces and firmware, from another process (camsim_probe)"
  title[2] = "the hardware library ZANTO1_5 lists, opens and streams a 1.5 camera (zanto_probe)"
  title[3] = "the older library ZANTO_DLL on a 1.0 camera (zantodll_probe)"
  title[4] = "the service's camera binding over ZANTO_DLL (noxcam_probe)"
  title[5] = "the service's stream pipeline: clients sharing the camera (nox_pipeline_probe)"
  title[6] = "the service's projection: colour and depth aligned (nox_projection_probe)"
  title[7] = "what an SDK session finds, and its images (qvrsession_probe)"
  title[8] = "the firmware update tool checks, compares and burns a camera (Flashtool)"
  title[9] = "SDK applications over the camera service (qvr_stream_probe, TessaviewNox)"
  title[10] = "the perception frame provider over the service (perception_host)"
  title[11] = "the device-list COM server registered, listed and unregistered (regsvr, devlist_probe)"
  title[12] = "the installer's helpers: OEM id and custom actions (zanto_wrapper, customaction_run)"
  title[13] = "the camera service in the background: a client, the virtual camera, power events"
  headers["camsim_probe"] = 1
  headers["zanto_probe"] = 2
  headers["camsim add 0A66"] = 3
  headers["nox_pipeline_probe"] = 5
  headers["noxcam_probe"] = 4
  headers["nox_projection_probe"] = 6
  headers["qvrsession_probe"] = 7
  if (part != "zanto_probe") start(first)
}

# The steps inside the hardware library's part begin at its section lines.
part == "zanto_probe" && /^== / {
  name = substr($0, 4)
  if (name in headers && headers[name] != step) start(headers[name])
  if (verbose) print
  next
}
verbose {
  print
  fflush()
  if ($0 ~ /\.png/) {
    n = split($0, words, /[ ,()]+/)
    for (i = 1; i <= n; ++i) if (words[i] ~ /\.png:?$/) { sub(/:$/, "", words[i]); wrote(words[i]) }
  }
  next
}
# camsim's own start and stop lines and blank lines say nothing a newcomer needs here.
/^camsim (started|stopped)/ || /^$/ { next }

# 1: camsim_probe
step == 1 && /^camera .*interfaces$/ { keep($0); next }
step == 1 && /^  mi_0[0-9] / {
  kind = $0
  sub(/^  /, "", kind)
  sub(/ +\\\\.*$/, "", kind)
  interfaces = interfaces (interfaces == "" ? "" : ", ") kind
  next
}
step == 1 && /^  GVD answer/ {
  say("interfaces: " interfaces " (--verbose shows their paths and names)")
  keep($0)
  next
}
step == 1 { next }

# 2: zanto_probe
step == 2 && /^(Firmware [0-9]|Last depth|UV map|Flash log|Library log)/ {
  if ($0 ~ /^Library log: /) { p = $0; sub(/^Library log: /, "", p); wrote(p); next }
  keep($0)
  next
}
step == 2 && /^GVD record:/ { gvd = 1; gvd_fields = 0; next }
step == 2 && gvd && /^  / { ++gvd_fields; next }
step == 2 && gvd { gvd = 0; say("GVD record: " gvd_fields " fields (--verbose lists them)") }
step == 2 && /^Streamed for/ { keep($0); next }
step == 2 && /^  (depth|infrared|colour) +[0-9]+x[0-9]+:/ {
  line = $0
  if (sub(/ \(unwrapped across a wrap of the camera clock\)$/, "", line)) unwrapped = 1
  if ($7 == "of" && $3 + 0 > $8 + 0) more_than_asked = 1
  keep(line)
  next
}
step == 2 && /^Camera closed/ {
  if (more_than_asked) say("expected: more frames than asked: the streams run on until each has its frames")
  if (unwrapped) say("each span was \"(unwrapped across a wrap of the camera clock)\", a wrap the demo sets up")
  next
}
step == 2 && /^Wrote / {
  p = $0
  sub(/^Wrote /, "", p)
  wrote(p)
  sub(/^.*\//, "", p)
  pictures = pictures (pictures == "" ? "" : ", ") p
  next
}
step == 2 && /^Firmware log, collected/ {
  log_line = $0
  sub(/^.*: /, "", log_line)
  p = $0
  sub(/^.* into /, "", p)
  sub(/: [0-9]+ lines.*$/, "", p)
  wrote(p "/")
  if (pictures != "") say("pictures written: " pictures)
  say("firmware log collected while depth streamed: " log_line " (--verbose shows its first lines)")
  next
}
step == 2 { next }

# 3: zantodll_probe
step == 3 && /^(  camera "|  firmware )/ { keep($0); next }
step == 3 && /^[A-Za-z]+.*: zanto[A-Za-z_]+$/ {
  if ($0 ~ /^GetGVD/) { gvd = 1; gvd_fields = 0 }
  else if (gvd) gvd = 0
  call = $1
  sub(/[:(].*$/, "", call)
  calls = calls (calls == "" ? "" : ", ") call
  if ($0 !~ /: zantoSuccess$/) keep($0)
  else ++succeeded
  if ($0 ~ /^CloseCamera/) say(succeeded " calls answered zantoSuccess: " calls)
  next
}
step == 3 && gvd && /:\t/ { ++gvd_fields; next }
step == 3 { next }

# 4: noxcam_probe
step == 4 && /^property / { ++properties; next }
step == 4 && /^camera: .*differs\)$/ {
  keep($0)
  say("expected: camsim's 1.0 camera runs firmware 2.40.0.0 where the service expects 2.60.0.0")
  next
}
step == 4 && /^stream \(/ {
  if (properties) { say(properties " properties read with their ranges (--verbose lists them)"); properties = 0 }
  line = $0
  buffers = line
  sub(/; frames in the probe's buffers.*$/, "", line)
  sub(/^.*; buffers announced [0-9]+, handed out /, "", buffers)
  keep(line)
  if (buffers !~ /^[0-9]+, given back [0-9]+$/) buffers_bad = 1
  else {
    split(buffers, b, ", given back ")
    if (b[1] != b[2]) buffers_bad = 1
  }
  next
}
step == 4 && /^SetProperty/ {
  if (properties) { say(properties " properties read with their ranges (--verbose lists them)"); properties = 0 }
  keep($0)
  next
}
step == 4 && /^(AllCamerasExist|profiles offered)/ { next }
step == 4 && /^done/ {
  if (!buffers_bad) say("every buffer the probe handed out came back (--verbose shows the counts)")
  say("expected: colour stamps far from the wall clock: one offset from the first (depth) frames moves all; colour has its own clock")
  next
}
step == 4 { keep($0); next }

# 5: nox_pipeline_probe
step == 5 && /^done/ { next }
step == 5 && /^  client .* IR: / {
  same = $0
  sub(/ IR: /, " Depth: ", same)
  if (same == depth_line) next
}
step == 5 && /^  client .* Depth: / { depth_line = $0 }
step == 5 && /^after 500 ms/ {
  say("IR as Depth; numbers count from the stamps: a gap is a drop, more frames than numbers came closer than a period")
}
step == 5 && / admitted; pins: / {
  pins = $0
  sub(/^.* admitted; /, "", pins)
  if (pins == last_pins) { admitted = admitted (admitted == "" ? "" : ", ") $2; next }
  if (admitted != "") say("clients " admitted " admitted too, the pins unchanged")
  admitted = ""
  last_pins = pins
  keep($0)
  next
}
step == 5 && /^sixth SDK client .* refused: / {
  if (admitted != "") say("clients " admitted " admitted too, the pins unchanged")
  admitted = ""
  keep($0)
  say("expected: a camera takes at most five SDK clients")
  next
}
step == 5 {
  if (admitted != "") say("clients " admitted " admitted too, the pins unchanged")
  admitted = ""
  keep($0)
  next
}

# 6: nox_projection_probe
step == 6 && /^Aligned through the service's projection: / {
  n = split($0, words, /[ ,()]+/)
  for (i = 1; i <= n; ++i) if (words[i] ~ /\.png$/) wrote(words[i])
  say("aligned: service_colour_on_depth.png (colour on the depth pixels), service_depth_on_colour.png (depth on colour)")
  next
}
step == 6 { keep($0); next }

# 7: qvrsession_probe
step == 7 && /^implementations:/ { next }
step == 7 && /^  \[core\] / { ++core; next }
step == 7 && /^modules:/ { say("implementations: " core " of the core's own (--verbose lists them)"); keep($0); next }
step == 7 && /^  read / { reads = reads (reads == "" ? "" : ", ") $2; next }
step == 7 && /^images: imported/ { imported = $0; sub(/^images: /, "", imported); next }
step == 7 && /^pool: / {
  if (reads != "") say("the test frame (" imported ") read back as " reads " (--verbose shows the times)")
  keep($0)
  next
}
step == 7 { keep($0); next }

# 8: Flashtool
step == 8 && /SignedFirmwareImage\.bin: version/ {
  p = $0
  sub(/: version.*$/, "", p)
  wrote(p)
  next
}
step == 8 && /^\$ Flashtool/ {
  ++runs
  last_cmd = $0
  keep($0)
  next
}
step == 8 && /^\[exit status 0\]$/ { ++exits_zero; next }
step == 8 && /^\[exit status/ {
  keep($0)
  if (last_cmd ~ /cmpVer/ && $0 ~ /status 1\]/) say("exit status 1 of -cmpVer means \"update\": 0 same, 1 update, 2 downgrade")
  next
}
step == 8 && /^Camera Connection State/ && last_cmd !~ /isConnected/ { next }
step == 8 && /^firmware_version/ { say(exits_zero " of the " runs " runs exited 0; camsim's record of the camera afterwards:") }
step == 8 && /^(Camera Connection State|FW Version  |File FW Version|File version|Burn The New|firmware_version)/ { keep($0); next }
step == 8 && /^\.+Download/ { keep($0); next }
step == 8 && /inStopNoxService\(\) failed/ {
  keep($0)
  say("expected: no camera service is registered here, so there is none to stop; the burn goes on")
  next
}
step == 8 { next }

# 9: qvr_stream_probe
step == 9 && /picture \// {
  p = $0
  sub(/^.*picture /, "", p)
  sub(/ .*$/, "", p)
  wrote(p)
  sub(/^.*\//, "", p)
  pictures = pictures (pictures == "" ? "" : ", ") p
  next
}
step == 9 && /^  (second|third|reader): [a-z]+: [0-9]+ frames, [0-9]+ dropped/ {
  who = $1
  what = $2 " " $3 " frames " $5 " dropped"
  sub(/,$/, "", what)
  others[who] = others[who] (others[who] == "" ? "" : ", ") what
  next
}
step == 9 && /^== the service stops/ {
  say("pictures written into sdk_app/: " pictures)
  text = ""
  for (w in others) text = text (text == "" ? "" : "; ") w " " others[w]
  if (text != "") say(text)
  delete others
  keep($0)
  next
}
step == 9 && /^  reader: read failed: -202$/ {
  for (w in others) say(w " " others[w])
  delete others
  keep($0)
  say("expected: the service stopped under this reader, and its read fails (-202) instead of hanging")
  next
}
step == 9 && /(cameras: 1|: [0-9]+x[0-9]+ at [0-9]+ fps)$/ { next }
step == 9 { keep($0); next }

# 10: perception_host
step == 10 && /^== / { section = $0; keep($0); next }
step == 10 && section == "== no camera service" && /activation: 0x80004005/ {
  keep($0)
  say("expected: without the camera service the activation fails (0x80004005)")
  next
}
step == 10 && /^  png .*: written/ {
  p = $0
  sub(/^  png /, "", p)
  sub(/: written$/, "", p)
  wrote(p)
  keep($0)
  next
}
step == 10 && /^  activation: 0x00000000$/ { next }
step == 10 && /^  (activation|frames|stamp spacing|\+[0-9]+ ms)/ {
  keep($0)
  if ($0 ~ /stamp spacing/ && restarted) say("the longest spacing is the service's restart")
  if ($0 ~ / unavailable$/ && section ~ /the service stops/) {
    restarted = 1
    say("expected: the service stopped, the source is unavailable until it is back")
  }
  next
}
step == 10 { next }

# 11: regsvr, devlist_probe
step == 11 && /DllUnregisterServer succeeded/ { unregistered = 1 }
step == 11 && unregistered && /0x80040154/ {
  keep($0)
  say("expected: the server was unregistered just before, so its class is not registered (0x80040154)")
  next
}
step == 11 && /^([0-9]+ camera\(s\)|exit status 0| +[0-9]+ [0-9]+ [0-9]+|\$ regsvr.*|  device path .*)$/ { next }
step == 11 { keep($0); next }

# 12: zanto_wrapper, customaction_run
step == 12 && /^\$ / {
  end_action()
  keep($0 (removal ? "   (on removal)" : ""))
  removal = 0
  acted = ($0 ~ /customaction_run/)
  next
}
step == 12 && /^\(on removal\)/ { end_action(); removal = 1; next }
step == 12 && /^exit status 0$/ { next }
step == 12 && /^result: 0 \(0x00000000\)$/ { ++actions_ok; next }
step == 12 && /^(result:|exit status|[0-9]+$|[0-9A-Fa-fx]+$)/ { keep($0); next }
step == 12 && /Error 0x80070424/ {
  keep($0)
  say("expected: no camera service is registered in this root, so there is none to delete")
  next
}
step == 12 && /^registry / {
  key = $0
  sub(/^registry /, "", key)
  value = key
  sub(/ = .*$/, "", key)
  sub(/^[^=]* = /, "", value)
  if (key in registry && registry[key] != value) {
    name = key
    sub(/^.*\\/, "", name)
    node = key ~ /MI_02/ ? "depth node" : key ~ /MI_00/ ? "colour node" : ""
    sign = value == "(absent)" ? "-" : registry[key] == "(absent)" ? "+" : "~"
    if (!((sign name) in changed)) { order[++changes] = sign name; nodekind[sign name] = node }
    changed[sign name]++
  }
  registry[key] = value
  next
}
step == 12 && /^device node / {
  id = $3
  seen_nodes[id] = $0
  ++node_lines
  driver = $0
  sub(/^.* driver=/, "", driver)
  sub(/ .*$/, "", driver)
  description = $0
  sub(/^.* description=/, "", description)
  if (!(id in nodes)) say("device node " id " added, driver " driver)
  else if (nodes[id] != $0) say("device node " id " now has driver " driver ": " description)
  next
}
step == 12 { next }

# 13: the camera service in the background
step == 13 && /^== .*camsim (suspend|resume|unplug|plug)/ {
  flush_vcam()
  event = $0
  sub(/^.*camsim /, "", event)
  events = events (events == "" ? "" : ", ") event
  in_event = 1
  next
}
step == 13 && in_event && /^  status: / { statuses = statuses (statuses == "" ? "" : ", ") $3; next }
step == 13 && /^== TessaviewNox -(Service|UnregServer)/ { flush_vcam(); next }
step == 13 && /^== / {
  if (in_event) say("camsim " events ": the service's state after each: " statuses)
  in_event = 0
  flush_profiles()
  flush_vcam()
  keep($0)
  next
}
step == 13 && /^  streaming picture / { ++pictures_seen; next }
step == 13 && /^(cameras: 1|name: |brightness: [0-9-]+$)/ { next }
step == 13 && /^  frames [0-9]+, last announced/ { next }
step == 13 && /^client 1: / {
  if (pictures_seen) say(pictures_seen " streaming pictures of the clients on each stream (--verbose shows them)")
  pictures_seen = 0
}
step == 13 && /^profile: stream / {
  ++profiles
  ++kinds[$3 + 0]
  next
}
step == 13 && /^  sdk log: / { ++sdk_lines; next }
step == 13 && /^  vcam .* -> reply / {
  request = $0
  sub(/^  vcam /, "", request)
  sub(/ -> .*$/, "", request)
  status = $0
  sub(/^.*status=/, "", status)
  sub(/ .*$/, "", status)
  if (status != "0x00000000") {
    keep($0)
    if (request == "acquire 640 480 30")
      say("expected: the camera streams 640x480 colour alone only at 60 fps, so 30 is refused")
  } else vcam_text = vcam_text (vcam_text == "" ? "" : ", ") request
  next
  next
}
step == 13 && /^  the last frame the driver got: / {
  p = $0
  sub(/^.*got: /, "", p)
  wrote(p)
  keep($0)
  next
}
step == 13 && /FW Version Mismatch/ {
  flush_profiles()
  keep($0)
  say("expected: camsim's 1.0 camera runs firmware 2.40.0.0 where the service expects 2.60.0.0")
  next
}
step == 13 {
  flush_profiles()
  if ($0 !~ /^  panel /) keep($0)
  next
}

END {
  if (!verbose && step == 12) {
    end_action()
    say(actions_ok " custom actions answered result 0 and exit status 0")
  }
  if (!verbose && step == 9) for (w in others) say(w " " others[w])
  if (!verbose && step == 13) { flush_profiles(); flush_vcam(); flush_sdk() }
}
