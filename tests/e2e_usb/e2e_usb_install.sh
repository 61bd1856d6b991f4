#!/usr/bin/env bash
# e2e_usb_install.sh CASE INSTALLER USB_SIMULATOR PUF_PACK FIRMWARE_RESOURCE
# Runs one unattended installation of the USB variant inside the emulated USB world (the printer
# as /dev/usb/lp0 with its sysfs entry) and checks the exit code, the JSON outcome and what the
# printer received.
set -u
case_name=$1 installer=$2 simulator=$3 puf_pack=$4 resource=$5
# Short: the emulation's socket paths below TMPDIR are limited to 108 bytes.
work=$(mktemp -d /tmp/qx70-e2e-usb.XXXXXX)
sim_pid=
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL ($case_name): $*"; echo "--- installer stderr"; cat "$work/stderr" 2>/dev/null; echo "--- printer log"; cat "$work/sim.log" 2>/dev/null; exit 1; }

case $case_name in
  install)      sim_options=();                        expect_exit=0; expect_message=180 ;;
  wrong_model)  sim_options=(--model QX-50);           expect_exit=1; expect_message=163 ;;
  up_to_date)   sim_options=(--version 2.00);          expect_exit=1; expect_message=164 ;;
  # The printer leaves the bus for its update program and is still away when the image is sent.
  gone_at_send) sim_options=(--restart-time 15000);    expect_exit=4; expect_message=167 ;;
  # The printer is pulled out once about a tenth of the image has arrived.
  unplugged_in_send) sim_options=(--unplug-after 100000); expect_exit=4; expect_message=167 ;;
  # The printer takes no data: the first write blocks in the driver until the write time limit
  # (UsbWriteTimeoutSeconds, 10 s by default) fails the send.
  refused_bulk) sim_options=(--refuse-bulk);           expect_exit=4; expect_message=167 ;;
  # SIGTERM while a write blocks on a printer that takes no data, long before the time limit:
  # the run stops at once with its outcome line.
  signal_in_blocked_write) sim_options=(--refuse-bulk); expect_exit=4; expect_message=null ;;
  # A normal user outside group lp: the node root:lp 0660 does not open, and the run says why.
  user_without_access) sim_options=();                 expect_exit=1; expect_message=162 ;;
  # A normal user in group lp (or given the node by the udev rule): installs.
  user_in_group_lp) sim_options=();                    expect_exit=0; expect_message=180 ;;
  # --list --json: the printer with its device node and serial, nothing installed.
  list)         sim_options=();                        expect_exit=0; expect_message=none ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac

# The user the installer runs as: where the tests run as root, the normal user qx70-tester that
# scripts/setup.sh makes (in group lp only for user_in_group_lp); else the user running them.
as_user=()
case $case_name in
  user_without_access|user_in_group_lp)
    if [ "$(id -u)" -eq 0 ]; then
      getent passwd qx70-tester >/dev/null || { echo "SKIP: no user qx70-tester (run scripts/setup.sh)"; exit 77; }
      groups=(--init-groups)
      [ "$case_name" = user_in_group_lp ] && groups=(--groups "$(getent group lp | cut -d: -f3)")
      as_user=(setpriv --reuid=qx70-tester --regid=qx70-tester "${groups[@]}" --)
    elif [ "$case_name" = user_without_access ]; then
      echo "SKIP: the emulated nodes can be given to root:lp only when the tests run as root"; exit 77
    fi
    ;;
esac

if ! "$simulator" --help | grep -q -- "--usb"; then
  echo "SKIP: this qx70-usb-sim has no emulated USB world"; exit 77
fi

# Both sides read the same private settings: the build's access codes.
export QX70_SETTINGS=$work/settings.conf
: >"$QX70_SETTINGS"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export TMPDIR=$work
export QX70_SIM_PREFIX="e2e-usb-$$-$case_name-"
if [ ${#as_user[@]} -gt 0 ]; then
  chmod 0711 "$work"
  chmod 0644 "$QX70_SETTINGS"
  chown qx70-tester "$XDG_RUNTIME_DIR"
fi

[ "$case_name" = signal_in_blocked_write ] && echo "UsbWriteTimeoutSeconds=600" >>"$QX70_SETTINGS"

installer_args=(--unattended --json -u USB001)
[ "$case_name" = list ] && installer_args=(--list --json)

# The simulator and the emulation both write the printer's log; the simulator passes SIGTERM on
# to the installer.
started=$(date +%s%N)
"$simulator" --install-time 1000 --save-image "$work/received.bin" "${sim_options[@]}" \
  --usb -- sh -c 'exec "$@" 2>"$0"' "$work/stderr" \
  "${as_user[@]}" env -u DISPLAY -u WAYLAND_DISPLAY LANG=C "$installer" "${installer_args[@]}" \
  2>"$work/sim.raw" >"$work/stdout" &
sim_pid=$!
if [ "$case_name" = signal_in_blocked_write ]; then
  # The boot job's first write blocks: wait until the printer has been offered it.
  for _ in $(seq 300); do
    grep -q "Sending firmware" "$work/stderr" 2>/dev/null && break
    sleep 0.05
  done
  sleep 1
  signalled=$(date +%s%N)
  kill -TERM "$sim_pid"
fi
wait "$sim_pid"
code=$?
sim_pid=
ended=$(date +%s%N)
grep -v "uevent_sender_send" "$work/sim.raw" >"$work/sim.log"
[ "$code" -eq "$expect_exit" ] || fail "exit code $code, expected $expect_exit"
json=$(grep '^{' "$work/stdout")
if [ "$case_name" = list ]; then
  grep -qE '^\{"connectionKind":"[^"]*","printers":\[\{"nickName":null,"address":null,"usbPort":null,"queue":null,"device":"/dev/usb/lp0","serial":"[^"]+","model":"QX-70","version":"1.50","accepted":true,"update":true\}\]\}$' <<<"$json" ||
    fail "--list --json: $json"
  grep -q "boot job\|print data" "$work/sim.log" && fail "the printer was sent data"
  echo "PASS ($case_name): $json"
  exit 0
fi
grep -q "\"exitCode\":$expect_exit," <<<"$json" || fail "JSON outcome: $json"
grep -q "\"messageId\":$expect_message," <<<"$json" || fail "JSON outcome ended with another message: $json"

case $case_name in
  user_without_access)
    grep -qF "Connect USB cable" "$work/stderr" || fail "no message 162"
    grep -qF "QX70Firm200: cannot open /dev/usb/lp0: permission denied. Give your user access to the printer: install the udev rule 70-vantor-qx70.rules" "$work/stderr" || fail "no word of the cause"
    grep -q "print data\|boot job" "$work/sim.log" && fail "the printer was sent data"
    ;;
  install|user_in_group_lp)
    grep -q '"confirmed":true' <<<"$json" || fail "the new version was not confirmed: $json"
    grep -q "The installation of firmware was successful." "$work/stderr" || fail "no success text"
    # The printer is named by its device node and serial.
    grep -qx "QX70Firm200: printer: on USB at /dev/usb/lp0, serial [^ ]* (QX-70, firmware 1.50)" "$work/stderr" ||
      fail "the printer is not named by its device node"
    grep -q '"device":"/dev/usb/lp0","serial":"[^"]' <<<"$json" || fail "no device in the printer object: $json"
    # The boot job came first (the second access code, "PIPE MONITOR", the frame), then the image.
    grep -q "boot job over usb print data: access code accepted (second), PIPE MONITOR, boot frame valid" \
      "$work/sim.log" || fail "the printer did not accept the boot job"
    boot=$(grep -n "mode NORMAL -> IPL" "$work/sim.log" | head -1 | cut -d: -f1)
    image=$(grep -n "image over usb print data: .* bytes received" "$work/sim.log" | head -1 | cut -d: -f1)
    [ -n "$boot" ] && [ -n "$image" ] && [ "$boot" -lt "$image" ] || fail "boot job and image not in order"
    grep -q "version 2.00 reported" "$work/sim.log" || fail "the printer does not report 2.00"
    # Exactly the image bytes: the embedded resource, descrambled independently by puf-pack.
    "$puf_pack" unpack "$resource" "$work/expected.bin" >/dev/null || fail "cannot unpack the embedded resource"
    cmp -s "$work/expected.bin" "$work/received.bin" || fail "the printer received other bytes than the image"
    ;;
  wrong_model|up_to_date)
    # Refused at identification: nothing was written to the printer.
    grep -q "print data\|image data\|boot job" "$work/sim.log" && fail "the printer was sent data"
    [ -e "$work/received.bin" ] && fail "the printer received data"
    grep -q '"confirmed":false' <<<"$json" || fail "JSON outcome: $json"
    ;;
  gone_at_send)
    grep -q "mode NORMAL -> IPL" "$work/sim.log" || fail "the boot job did not reach the printer"
    grep -q "Failed to send firmware." "$work/stderr" || fail "no send-failure text"
    [ -e "$work/received.bin" ] && fail "an image arrived"
    ;;
  refused_bulk)
    grep -q "Failed to send firmware." "$work/stderr" || fail "no send-failure text"
    grep -q "QX70Firm200: the printer took no data for 10 s on /dev/usb/lp0" "$work/stderr" || fail "no word of the time limit"
    elapsed=$(( (ended - started) / 1000000000 ))
    [ "$elapsed" -lt 40 ] || fail "took $elapsed s"
    ;;
  signal_in_blocked_write)
    stopped=$(( (ended - signalled) / 1000000 ))
    [ "$stopped" -lt 3000 ] || fail "the run took $stopped ms to end after SIGTERM"
    grep -qF "Stopped after the printer was switched to its update program" "$work/stderr" || fail "no stop message"
    ;;
  unplugged_in_send)
    grep -q "unplugged after [0-9]* image bytes, as told" "$work/sim.log" || fail "the printer was not unplugged"
    grep -q "Failed to send firmware." "$work/stderr" || fail "no send-failure text"
    [ -e "$work/received.bin" ] && fail "a broken-off image was kept as an image"
    "$puf_pack" unpack "$resource" "$work/expected.bin" >/dev/null || fail "cannot unpack the embedded resource"
    received=$(sed -n 's/.*print data broken off after \([0-9]*\) bytes.*/\1/p' "$work/sim.log" | head -1)
    [ -n "$received" ] || fail "the printer did not lose the connection during the image"
    [ "$received" -lt "$(stat -c %s "$work/expected.bin")" ] || fail "the printer received the whole image ($received bytes)"
    ;;
esac
echo "PASS ($case_name): exit code $code, message $expect_message"
