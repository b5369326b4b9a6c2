#!/usr/bin/env bash
# Checks the service's systemd units with systemd-analyze where it exists (skipped otherwise).
set -euo pipefail
command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd-analyze not found: skipped"; exit 77; }
units=("$@")
for unit in "${units[@]}"; do
  grep -q '^Type=' "$unit" || { echo "$unit: no Type="; exit 1; }
done
grep -qx 'Type=notify' "${units[0]}"
grep -qx 'KillSignal=SIGTERM' "${units[0]}"
grep -q '^After=tessaview-camsim.service' "${units[0]}"
grep -q '^ExecStartPre=.*TessaviewNox -Service$' "${units[0]}"
output="$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify "${units[@]}" 2>&1 || true)"
# Only findings about these units count (the machine's own units may have their own).
relevant="$(grep -E 'TessaviewNox|tessaview-camsim' <<<"$output" | grep -v 'Failed to prepare filename' || true)"
if [[ -n "$relevant" ]]; then
  echo "$relevant"
  exit 1
fi
echo "units verified"
