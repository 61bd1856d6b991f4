#!/usr/bin/env bash
# The main job: sets up the machine, builds the installer and runs a whole unattended installation
# onto a simulated QX-70 printer, with progress on standard error. Ends with the installer's exit
# code (0: the printer reported the new firmware).
#
#   scripts/main-job.sh [--network | --usb] [--gui]
#
# --network (the default for now): the Ethernet1 variant of the installer (printer over LPR,
#   identified over SNMP) against build/qx70-printer-sim on a loopback address.
# --usb: this build's own installer, build/QX70Firm200 (controller library, raw print job), inside
#   the emulated USB world of build/qx70-usb-sim, with a private CUPS scheduler whose queue prints
#   to the emulated printer (scripts/usb-road.sh).
# --gui: the same installation in the installer's window.
set -euo pipefail
cd "$(dirname "$0")/.."

road=network
mode=(--unattended)
for argument in "$@"; do
  case "$argument" in
    --network) road=network ;;
    --usb) road=usb ;;
    --gui) mode=() ;;
    *) echo "usage: scripts/main-job.sh [--network | --usb] [--gui]" >&2; exit 2 ;;
  esac
done

scripts/setup.sh
scripts/build.sh

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

usb_road() {
  local serial=QX70SIM0001
  echo "main-job: build/qx70-usb-sim --usb (QX-70, version 1.50, serial $serial) -- build/QX70Firm200 ${mode[*]} -u USB001" >&2
  set +e
  build/qx70-usb-sim --serial "$serial" --usb -- scripts/usb-road.sh "$serial" build/QX70Firm200 "${mode[@]}" -u USB001
  local code=$?
  set -e
  echo "main-job: the installer ended with exit code $code" >&2
  exit "$code"
}

network_road() {
  local address=127.0.0.70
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

  # Installer and printer share a private settings file: the build's access codes and community.
  export QX70_SETTINGS=$work/settings.conf
  : >"$QX70_SETTINGS"

  # The printer's LPR service listens on port 515, which needs root.
  echo "main-job: starting the simulated QX-70 printer on $address (version 1.50)" >&2
  "${sudo[@]}" env QX70_SETTINGS="$QX70_SETTINGS" build/qx70-printer-sim --address "$address" \
    --log "$work/printer.log" --ready-file "$work/ready" &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/ready" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "main-job: the simulated printer did not start" >&2; exit 1; }
    sleep 0.1
  done

  echo "main-job: build/variants/ethernet1/QX70Firm200 ${mode[*]} -i $address" >&2
  set +e
  build/variants/ethernet1/QX70Firm200 "${mode[@]}" -i "$address"
  local code=$?
  set -e
  echo "main-job: the installer ended with exit code $code" >&2
  echo "main-job: what the printer logged:" >&2
  sed 's/^/  printer: /' "$work/printer.log" | grep -v 'data file 102400 bytes' >&2 || true
  exit "$code"
}

if [ "$road" = usb ]; then
  usb_road
else
  network_road
fi
