#!/usr/bin/env bash
# The installer's helpers on the simulated camera: starts camsim with a generation-1.0 camera,
# reads its OEM id with zanto_wrapper, then runs the custom actions of qvrsdkCA2 with
# customaction_run in the installer's order: the partner-camera check, the virtual camera's
# device and driver, the post-processing plug-in value, the launch permission, and on removal the
# plug-in value, the service and the device again. After each action the device nodes and the
# registry values it touches are shown. Each run is followed by its exit status.
# Usage: installer/demo.sh <build-dir>   (system root: TESSAVIEW_ROOT, default ./run)
set -euo pipefail
build="${1:?usage: installer/demo.sh <build-dir>}"
build="$(cd "$build" && pwd)"
export TESSAVIEW_ROOT="${TESSAVIEW_ROOT:-$PWD/run}"
mkdir -p "$TESSAVIEW_ROOT"
camsim="$build/bin/camsim"
run="$build/bin/customaction_run"
library="$build/lib/libqvrsdkCA2.so"
. "$(dirname "$0")/../scripts/demo_camsim.sh"
demo_require "$camsim" "$build/bin/zanto_wrapper" "$run" "$library"

demo_fresh_camsim "$camsim"
"$camsim" devnode clear
camera="$("$camsim" add 0A66)"

echo
echo "$ zanto_wrapper --get-camera-ssid"
status=0
"$build/bin/zanto_wrapper" --get-camera-ssid || status=$?
echo "exit status $status"

inf="$TESSAVIEW_ROOT/installer/TessaviewVD.inf"
mkdir -p "$(dirname "$inf")"
printf '[Version]\r\nSignature="$WINDOWS NT$"\r\nClass=Image\r\nClassGuid={6bdd1fc6-810f-11d0-bec7-08002be2092f}\r\n' >"$inf"
# The camera's video-camera interface entries, as camsim's plug-and-play side keeps them.
plugin='HKLM\SYSTEM\CurrentControlSet\Control\DeviceClasses\{E5323777-F976-4f5b-9B55-B94699C46E44}\*\#GLOBAL\Device Parameters'
reboot='HKLM\SOFTWARE\Kolva\TSSDK2014'
appid='{9F2C1A44-7E1B-4C2A-8E55-3A1D2B3C4D5E}'

action() {
  echo
  echo "$ customaction_run qvrsdkCA2 $*"
  local status=0
  "$run" --verbose --show "$reboot" RebootRequired --show "$plugin" \
    CameraPostProcessingPluginCLSID --show "HKCR\\APPID\\$appid" LaunchPermission "$library" \
    "$@" || status=$?
  echo "exit status $status"
  "$camsim" devnode list | sed 's/^/device node /'
}

action _50A0E8B7_115D_44DA_A9BE_329990124DFB
action AddDeviceCA "CustomActionData=$inf"
action UpdateDriverCA "CustomActionData=$inf"
action AddMFT0RegistryCA
action AllowLaunchFromLocalSystemCA "CustomActionData=$appid"
echo
echo "(on removal)"
action RemoveMFT0RegistryCA
action DelServiceCA "CustomActionData=TessaviewNox"
action DelDeviceCA
