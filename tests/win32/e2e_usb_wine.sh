#!/usr/bin/env bash
# e2e_usb_wine.sh CASE INSTALLER USB_SIMULATOR PUF_PACK FIRMWARE_RESOURCE TOOLS_DIR
# One unattended installation of a Windows installer (INSTALLER, run with wine) inside the emulated
# USB world of the Linux build's qx70-usb-sim, in a Wine prefix of its own whose Wine server runs
# inside that world: Wine's USB bus driver sees the emulated printer through the host's libusb, and
# the test-only USB printer driver (TOOLS_DIR/qx70usbprint.sys with its .inf) presents it as a USB
# printer. For the controller-library cases (every case but usb_*) a private CUPS scheduler's queue
# prints to the printer at the address `lpinfo -v` reports, and the Windows printer "Vantor QX-70"
# (driver name "Vantor QX-70") on port USB001 prints to that queue through a pipe whose command,
# the Linux build's tests/qx70-test-usb-port, holds the Windows job until the queue's job ends and
# fails it when that job stops or the printer left, as a Windows port does. Checks the exit code,
# the JSON outcome, the bytes the printer received (never the spooler's word) and that no job
# stays queued for the printer.
# QX70_E2E_SHOW=yes: the installer's progress goes to standard error too; QX70_E2E_PRINTER_LOG:
# a file that gets the printer's log.
set -u
case_name=$1 installer=$2 simulator=$3 puf_pack=$4 resource=$5 tools=$6
# Wine takes only an absolute prefix path, and the template prefix lies below TOOLS.
tools=$(cd "$tools" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
serial=QX70SIM0001

if [ "$case_name" = --inside ]; then
  # Inside the world: the prefix's services, the queue and the Windows printer, then the run.
  shift 6
  work=$1 road=$2
  port_command=$(dirname "$simulator")/tests/qx70-test-usb-port
  export WINEPREFIX=$work/prefix WINEDEBUG=-all
  unset DISPLAY WAYLAND_DISPLAY
  say() { echo "e2e-usb-wine: $*" >&2; }
  # One Wine server for the whole run; it ends on its own 30 s after its last program should this
  # script be killed outright.
  wineserver -p30 2>/dev/null
  installer_pid=
  inside_cleanup() {
    [ -n "$installer_pid" ] && kill "$installer_pid" 2>/dev/null
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    [ "$road" = dll ] && "$root/scripts/private-cupsd.sh" stop "$work/cups" >/dev/null 2>&1
    return 0
  }
  trap inside_cleanup EXIT
  trap 'exit 143' TERM INT
  if [ "$road" = dll ]; then
    "$root/scripts/private-cupsd.sh" start "$work/cups" >/dev/null || { say "the print scheduler did not start"; exit 90; }
    export CUPS_SERVER=$work/cups/cups.sock
    "$root/tools/setup-queue/qx70-add-queue" --name Vantor_QX-70 --serial "$serial" --model "${QX70_E2E_MODEL:-QX-70}" \
      >&2 || { say "no queue for the printer"; exit 90; }
  fi
  wine "$tools/usbprint-probe.exe" 20 >"$work/probe.txt" || { say "the test driver does not serve the printer"; exit 90; }
  if [ "$road" = dll ]; then
    # The registry entries Windows' printer-class driver and spooler make for a USB printer on
    # USB001 (the printer's instance under USBPRINT, its parent's prefix and interface name), which
    # the controller library walks from the port name to the device path.
    path=$(head -1 "$work/probe.txt" | tr -d '\r')
    instance=$(cut -d'#' -f3 <<<"$path")
    guid={28d78fad-5a12-11d1-ae5b-0000f803a8c2}
    enum='HKLM\SYSTEM\CurrentControlSet\Enum'
    prefix='7&1f3c4a13&0'
    {
      wine reg add "$enum\\USB\\VID_1F3C&PID_4A13\\$instance" /v ParentIdPrefix /d "$prefix" /f
      wine reg add "$enum\\USB\\VID_1F3C&PID_4A13\\$instance\\Device Parameters" /v SymbolicName \
        /d "\\??\\USB#VID_1F3C&PID_4A13#$instance#$guid" /f
      wine reg add "$enum\\USBPRINT\\VantorQX-70\\$prefix&USB001" /v DeviceDesc /d "Vantor QX-70" /f
      wine reg add 'HKCU\Software\Wine\Printing\Spooler' /v USB001 /d "|exec $port_command Vantor_QX-70" /f
      wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Ports' /v USB001 /d '' /f
    } >/dev/null 2>&1
    wine "$tools/add-printer.exe" "Vantor QX-70" "Vantor QX-70" USB001 || { say "no Windows printer"; exit 90; }
  fi
  # In the background, so that a signal to this script (the simulator passes SIGTERM on) is
  # handled at once and the clean-up runs.
  if [ "${QX70_E2E_SHOW:-}" = yes ]; then
    LANG=C wine "$installer" --unattended --json -u USB001 2> >(tee "$work/stderr" >&3) &
  else
    LANG=C wine "$installer" --unattended --json -u USB001 2>"$work/stderr" &
  fi
  installer_pid=$!
  wait "$installer_pid"
  code=$?
  installer_pid=
  # What is still queued for the printer once the installer has ended.
  [ "$road" = dll ] && lpstat -o Vantor_QX-70 >"$work/jobs-left.txt" 2>&1
  # Every Wine process of the prefix ends before the world is taken down (the clean-up).
  exit "$code"
fi

fail() {
  echo "FAIL ($case_name): $*"
  echo "--- installer stderr"; cat "$work/stderr" 2>/dev/null
  echo "--- printer log"; cat "$work/sim.log" 2>/dev/null
  exit 1
}

road=dll
case $case_name in
  install)       sim_options=();                          expect_exit=0; expect_message=180 ;;
  wrong_model)   sim_options=(--model QX-50);             expect_exit=1; expect_message=163 ;;
  up_to_date)    sim_options=(--version 2.00);            expect_exit=1; expect_message=164 ;;
  # The printer leaves the bus for its update program and is still away when the image is sent.
  gone_at_send)  sim_options=(--restart-time 15000);      expect_exit=4; expect_message=167 ;;
  # The printer is pulled out once about a tenth of the image has arrived.
  unplugged_in_send) sim_options=(--unplug-after 100000); expect_exit=4; expect_message="16[78]" ;;
  usb_install)   sim_options=(); road=usb;                expect_exit=0; expect_message=180 ;;
  # The USB variant writes the image through the test driver; the printer is pulled out half way.
  usb_unplugged_in_send) sim_options=(--unplug-after 100000); road=usb; expect_exit=4; expect_message=167 ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
[ "$case_name" = wrong_model ] && export QX70_E2E_MODEL=QX-50

port_command=$(dirname "$simulator")/tests/qx70-test-usb-port
for f in "$simulator" "$puf_pack" "$port_command"; do
  [ -x "$f" ] || { echo "SKIP: $f is missing (build the Linux tree: scripts/build.sh)"; exit 77; }
done
"$simulator" --help | grep -q -- "--no-kernel-driver" || { echo "SKIP: this qx70-usb-sim has no emulated USB world"; exit 77; }
if [ "$road" = dll ]; then
  for tool in cupsd lpadmin lpinfo; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "SKIP: no $tool (install cups)"; exit 77; }
  done
fi

# Short: the emulation's socket paths below TMPDIR are limited to 108 bytes.
work=$(mktemp -d /tmp/qx70-e2e-wusb.XXXXXX)
chmod 0711 "$work"  # a scheduler run as root runs its backends as lp
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# Each Wine server makes its folder below TMPDIR and leaves it: this case's go with its folder.
export TMPDIR=$work
# A Wine prefix of this case's own, copied from one made once for these cases (a new prefix takes
# seconds), with the test driver in it.
template=$tools/wineprefix-usb
(
  flock 9
  if [ ! -f "$template/system.reg" ]; then
    rm -rf "$template"
    WINEPREFIX=$template WINEDEBUG=-all wineboot -i >/dev/null 2>&1 </dev/null
    WINEPREFIX=$template wineserver -w
    cp "$tools/qx70usbprint.sys" "$template/drive_c/windows/system32/drivers/"
    cp "$tools/qx70_test_usbprint.inf" "$template/drive_c/windows/inf/"
  fi
) 9>"$tools/wineprefix-usb.lock"
[ -f "$template/system.reg" ] || fail "no Wine prefix"
cp -a "$template" "$work/prefix"

export QX70_SETTINGS=$work/settings.conf
: >"$QX70_SETTINGS"
export QX70_SIM_PREFIX="e2e-wusb-$$-$case_name-"
"$simulator" --install-time 1000 --save-image "$work/received.bin" --no-kernel-driver --vendor-device-id \
  "${sim_options[@]}" --usb -- "$0" --inside "$installer" "$simulator" "$puf_pack" "$resource" "$tools" "$work" "$road" \
  3>&2 2>"$work/sim.raw" >"$work/stdout" &
sim_pid=$!
wait "$sim_pid"
code=$?
sim_pid=
grep -v "uevent_sender_send" "$work/sim.raw" >"$work/sim.log"
[ -n "${QX70_E2E_PRINTER_LOG:-}" ] && cp "$work/sim.log" "$QX70_E2E_PRINTER_LOG"
[ "$code" -eq 90 ] && fail "the set-up failed"
[ "$code" -eq "$expect_exit" ] || fail "exit code $code, expected $expect_exit"
json=$(grep '^{' "$work/stdout" | tr -d '\r')
grep -q "\"exitCode\":$expect_exit," <<<"$json" || fail "JSON outcome: $json"
grep -Eq "\"messageId\":$expect_message," <<<"$json" || fail "JSON outcome ended with another message: $json"
if [ "$road" = dll ]; then
  [ -f "$work/jobs-left.txt" ] || fail "the scheduler's queue was not read"
  [ -s "$work/jobs-left.txt" ] && fail "jobs left queued for the printer: $(cat "$work/jobs-left.txt")"
fi

case $case_name in
  install|usb_install)
    grep -q '"confirmed":true' <<<"$json" || fail "the new version was not confirmed: $json"
    grep -q "mode NORMAL -> IPL" "$work/sim.log" || fail "the printer was not switched"
    grep -q "version 2.00 reported" "$work/sim.log" || fail "the printer does not report 2.00"
    # Exactly the image bytes: the embedded resource, descrambled independently by puf-pack.
    "$puf_pack" unpack "$resource" "$work/expected.bin" >/dev/null || fail "cannot unpack the embedded resource"
    cmp -s "$work/expected.bin" "$work/received.bin" || fail "the printer received other bytes than the image"
    ;;
  wrong_model|up_to_date)
    grep -q "print data\|image data\|boot job" "$work/sim.log" && fail "the printer was sent data"
    [ -e "$work/received.bin" ] && fail "the printer received data"
    grep -q '"confirmed":false' <<<"$json" || fail "JSON outcome: $json"
    ;;
  gone_at_send)
    grep -q "mode NORMAL -> IPL" "$work/sim.log" || fail "the printer was not switched"
    [ -e "$work/received.bin" ] && fail "an image arrived"
    # The printer is checked before the job is queued: no job went to the spooler.
    grep -q "print job" "$work/stderr" && fail "a print job was queued for an absent printer"
    ;;
  unplugged_in_send|usb_unplugged_in_send)
    grep -q "unplugged after [0-9]* image bytes, as told" "$work/sim.log" || fail "the printer was not unplugged"
    [ -e "$work/received.bin" ] && fail "a broken-off image was kept as an image"
    ;;
esac
echo "PASS ($case_name): exit code $code, message $(grep -o "\"messageId\":[0-9]*" <<<"$json" | cut -d: -f2)"
