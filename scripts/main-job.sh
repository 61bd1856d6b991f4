#!/usr/bin/env bash
# The main job: sets up the machine, builds the installer, starts the simulated QX-70 printer on a
# loopback address and runs a whole unattended installation onto it, with progress on standard
# error. Ends with the installer's exit code (0: the printer reported the new firmware).
#
# It uses the Ethernet1 variant of the installer (printer over LPR, identified over SNMP): this
# build's own connection kind drives the printer through the controller library, which the
# installer does not carry yet.
#
#   scripts/main-job.sh              # as above
#   scripts/main-job.sh --gui        # the same installation in the installer's window
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

address=127.0.0.70
work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    "${sudo[@]}" kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The printer's LPR service listens on port 515, which needs root.
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# Installer and printer share a private settings file: the build's access codes and community.
export QX70_SETTINGS=$work/settings.conf
: >"$QX70_SETTINGS"

echo "main-job: starting the simulated QX-70 printer on $address (version 1.50)" >&2
"${sudo[@]}" env QX70_SETTINGS="$QX70_SETTINGS" build/qx70-printer-sim --address "$address" \
  --log "$work/printer.log" --ready-file "$work/ready" &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/ready" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "main-job: the simulated printer did not start" >&2; exit 1; }
  sleep 0.1
done

mode=(--unattended)
[ "${1:-}" = "--gui" ] && mode=()
echo "main-job: build/variants/ethernet1/QX70Firm200 ${mode[*]} -i $address" >&2
set +e
build/variants/ethernet1/QX70Firm200 "${mode[@]}" -i "$address"
code=$?
set -e
echo "main-job: the installer ended with exit code $code" >&2
echo "main-job: what the printer logged:" >&2
sed 's/^/  printer: /' "$work/printer.log" | grep -v 'data file 102400 bytes' >&2 || true
exit "$code"
