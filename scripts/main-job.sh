#!/usr/bin/env bash
# The main job: sets up the machine, builds the installer and runs a whole unattended installation
# onto a simulated QX-70 printer, with progress on standard error, then shows what the printer
# logged. Ends with the installer's exit code (0: the printer reported the new firmware).
#
#   scripts/main-job.sh [--network | --usb-class | --windows] [--gui]
#
# (default) this build's own installer, build/QX70Firm200 (DLL_USB: the controller library it
#   carries, libusb, the firmware as a raw CUPS job), inside the emulated USB world of
#   build/qx70-usb-sim, with a private CUPS scheduler whose queue prints to the emulated printer
#   (scripts/usb-road.sh).
# --network: the Ethernet1 variant (LPR print server, identified over SNMP) against
#   build/qx70-printer-sim on the loopback address 127.0.0.70 (its LPR port 515 needs root: sudo).
# --usb-class: the USB variant, build/variants/usb/QX70Firm200 (the kernel's USB printer driver,
#   /dev/usb/lp0), inside the emulated USB world.
# --windows: the Windows build's own installer, build-win/QX70Firm200.exe (DLL_USB), under Wine
#   inside the same emulated USB world: Wine's USB bus driver with a test-only USB printer driver,
#   the Windows printer "Vantor QX-70" printing through Wine's spooler to the private scheduler's
#   queue (tests/win32/e2e_usb_wine.sh). Ends with 0 only when the printer reported 2.00 and had
#   received exactly the image's bytes; 1 otherwise.
# --gui: the same installation in the installer's window; needs a display (DISPLAY or
#   WAYLAND_DISPLAY). On a machine without one: xvfb-run -a scripts/main-job.sh --gui
# QX70_BUILD_DIR: the build folder (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/main-job.sh [--network | --usb-class | --windows] [--gui]" >&2; exit 2; }
road=usb
mode=(--unattended)
for argument in "$@"; do
  case "$argument" in
    --network) road=network ;;
    --usb) road=usb ;;  # the default, by its earlier name
    --usb-class) road=usb-class ;;
    --windows) road=windows ;;
    --gui) mode=() ;;
    --help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) usage ;;
  esac
done
if [ ${#mode[@]} -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "main-job: --gui needs a display (DISPLAY or WAYLAND_DISPLAY); try: xvfb-run -a scripts/main-job.sh --gui" >&2
  exit 2
fi

build=${QX70_BUILD_DIR:-build}
scripts/setup.sh
# Only the programs this road runs: the tests and benchmarks are scripts/test.sh's.
case "$road" in
  usb) targets=(QX70Firm200 qx70-usb-sim) ;;
  usb-class) targets=(QX70Firm200_usb qx70-usb-sim) ;;
  network) targets=(QX70Firm200_ethernet1 qx70-printer-sim) ;;
  windows) targets=(qx70-usb-sim puf-pack) ;;
esac
if [ "$road" = windows ] && [ ${#mode[@]} -eq 0 ]; then
  echo "main-job: --windows runs the unattended installation only" >&2
  exit 2
fi
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --parallel --target "${targets[@]}"

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# Short: the emulated USB world's socket paths below TMPDIR are limited to 108 bytes.
work=$(mktemp -d /tmp/qx70-main-job-XXXXXX)
chmod 0711 "$work"  # a scheduler run as root runs its backends as lp, which must reach its folder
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
# The installer's runtime folder, as a desktop session gives one: its single-instance lock and its
# private copy of the controller library go with the run.
mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime

show_printer_log() {
  echo "main-job: what the printer logged:" >&2
  grep -v 'data file 102400 bytes\|uevent_sender_send' "$work/printer.log" | sed 's/^/  printer: /' >&2 || true
}

# Runs COMMAND inside the emulated USB world: the printer's log goes to printer.log, the command's
# own output to the terminal. Sets code to the command's exit code.
run_in_usb_world() {
  export TMPDIR=$work
  # The simulator's shared objects have fixed names: a prefix of this run's own.
  export QX70_SIM_PREFIX=qx70-main-job-$$-
  # The library's lock file for this run's printer name outlives the run: it goes with the folder.
  mkdir -p "$work/locks"
  export QX70_LOCK_DIR=$work/locks
  set +e
  "$build/qx70-usb-sim" --serial QX70SIM0001 --install-time 2000 --usb -- \
    sh -c 'exec "$@" 2>&3 >&4' sh "$@" 3>&2 4>&1 2>"$work/printer.log" >/dev/null
  code=$?
  set -e
}

usb_road() {
  local installer=$build/QX70Firm200
  echo "main-job: $build/qx70-usb-sim --usb (QX-70, version 1.50, serial QX70SIM0001) -- $installer ${mode[*]} -u USB001" >&2
  echo "main-job: the installer loads the controller library it carries; the library finds the printer" \
    "through the private print scheduler's queue and talks to it over libusb; the image goes as a raw job" >&2
  run_in_usb_world scripts/usb-road.sh QX70SIM0001 "$installer" "${mode[@]}" -u USB001
}

usb_class_road() {
  local installer=$build/variants/usb/QX70Firm200
  echo "main-job: $build/qx70-usb-sim --usb (QX-70, version 1.50) -- $installer ${mode[*]} -u USB001" >&2
  echo "main-job: the installer writes to the printer through the kernel's USB printer driver (/dev/usb/lp0)" >&2
  run_in_usb_world "$installer" "${mode[@]}" -u USB001
}

network_road() {
  local address=127.0.0.70
  # The printer's LPR service listens on port 515, which needs root.
  echo "main-job: starting the simulated QX-70 printer on $address (version 1.50)" >&2
  "${sudo[@]}" env QX70_SETTINGS="$QX70_SETTINGS" "$build/qx70-printer-sim" --address "$address" \
    --log "$work/printer.log" --ready-file "$work/ready" &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/ready" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "main-job: the simulated printer did not start" >&2; exit 1; }
    sleep 0.1
  done

  echo "main-job: $build/variants/ethernet1/QX70Firm200 ${mode[*]} -i $address" >&2
  set +e
  "$build/variants/ethernet1/QX70Firm200" "${mode[@]}" -i "$address"
  code=$?
  set -e
}

windows_road() {
  QX70_HOST_BUILD_DIR=$(cd "$build" && pwd) scripts/test-windows.sh --build-only
  echo "main-job: $build/qx70-usb-sim --usb --no-kernel-driver --vendor-device-id (QX-70, version 1.50) --" \
    "wine build-win/QX70Firm200.exe --unattended --json -u USB001" >&2
  echo "main-job: the installer loads the controller library it carries; the library finds the printer" \
    "through the Windows printer on USB001 and the test USB printer driver; the image goes as a raw job" \
    "through Wine's spooler to the private print scheduler's queue" >&2
  set +e
  QX70_E2E_SHOW=yes QX70_E2E_PRINTER_LOG=$work/printer.log tests/win32/e2e_usb_wine.sh install build-win/QX70Firm200.exe \
    "$build/qx70-usb-sim" "$build/puf-pack" build-win/generated/QX70Firm200_config/firmware.puf build-win/tests/usbprint >&2
  code=$?
  set -e
}

code=1
case "$road" in
  usb) usb_road ;;
  usb-class) usb_class_road ;;
  network) network_road ;;
  windows) windows_road ;;
esac
echo "main-job: the installer ended with exit code $code" >&2
show_printer_log
exit "$code"
