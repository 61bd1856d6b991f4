#!/usr/bin/env bash
# Whole unattended installations of this build's installer on the USB road: the emulated printer
# (qx70-usb-sim --usb), a private print scheduler whose queue prints to it (scripts/usb-road.sh),
# the controller library loaded from the installer itself.
#   usb_road.sh CASE INSTALLER USB_SIM [PLAIN_IMAGE]
# CASE:
#   install                exit 0, message 180, the printer got exactly the image and reports 2.00;
#                          its USB string descriptors differ from its identification, and its
#                          queue has the address the CUPS usb backend reported (lpinfo)
#   two_queues             the queue "Vantor_QX-70" prints to a QX-70 that is not there, the
#                          present printer's queue is "Hall_Plotter": installs onto the present one
#   normal_user            install, run as an unprivileged user (nobody, in group lp)
#   refuse_bulk            the printer takes no print data: 167, exit 4, within seconds
#   wrong_model            163, nothing sent
#   up_to_date             164, nothing sent
#   unplugged_before_send  the printer is unplugged while the installer waits for its update
#                          program: the send fails (167, exit 4), nothing is queued or received
#   unplugged_in_send      the printer is unplugged once the scheduler has begun to print the image:
#                          the send fails (167, exit 4) and the installer cancels the queued job
#   queue_missing          the queue is deleted before the send: 167, exit 4
#   queue_rejecting        the queue stops accepting jobs before the send: 167, exit 4, and the
#                          installer says that the queue does not accept jobs
#   scheduler_down         the scheduler stops before the send: 167, exit 4, no hang
#   scheduler_gone_after   the scheduler stops once the printer has the image: the checks still
#                          find the printer, exit 0
#   never_installs         the printer takes the image but never reports the new version: all 36
#                          checks are made, then 168, exit 4, and no job is left
#   list                   --list --json names the printer by its queue and serial, sends nothing
#   busy                   another program holds the printer's interface (QX70_ROAD_HOLDER, the
#                          emulation tests' client, claims it first): 162, exit 1, and one line
#                          naming the device node as busy
# Every run has its own folder, serial, shared-object names, runtime folder and scheduler, so cases
# and whole suites run side by side.
#
# never_installs watches the installer make its 36 checks 5 s apart. Once the first check has
# begun, the installer alone (libfaketime, preloaded into it only) runs on a clock ten times as
# fast; the printer, the scheduler and this script keep real time, and everything before the
# checks (the boot command's wait for the update program, the 4 s before the send) runs at its
# real pace.
set -euo pipefail
case_name=$1
installer=$2
usb_sim=$3
plain=${4:-}  # the image the installer carries, unscrambled: what the printer must receive
here=$(cd "$(dirname "$0")" && pwd)
road=$here/../../scripts/usb-road.sh
cupsd_helper=$here/../../scripts/private-cupsd.sh
work=$(mktemp -d /tmp/qx70-usbroad-XXXXXX)  # short: the emulated world's socket paths are limited
chmod 0711 "$work"
export TMPDIR=$work
mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
export QX70_ROAD_DIR=$work/road
# The library's per-printer lock files outlive their holders: this run's stay in its folder.
mkdir "$work/locks"
export QX70_LOCK_DIR=$work/locks
scheduler=$QX70_ROAD_DIR/cups
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  "$cupsd_helper" stop "$scheduler" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

serial=QX70E2E$$
# The simulator's shared objects have fixed names: a prefix of this run's own keeps parallel runs apart.
export QX70_SIM_PREFIX=qx70e2e$$-
sim_args=(--serial "$serial" --install-time 1000 --save-image "$work/received.bin")
expect_code=0 expect_message=180
# The installer's clock: "" real time; "file" libfaketime reading its rate from $work/clock.
clock=
# What happens once the installer waits for the printer's update program (4 s before the send).
before_send=
as_user=()
case "$case_name" in
  install|normal_user)
    sim_args+=(--usb-manufacturer "Orvendel Imaging" --usb-product "Wide Format Printer")
    if [ "$case_name" = normal_user ]; then
      [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root to become another user"; exit 77; }
      as_user=(setpriv --reuid=nobody --regid=nogroup --groups=lp --reset-env --)
      : >"$work/out"
      : >"$work/err"
      chown -R nobody:nogroup "$work"
    fi
    ;;
  two_queues) export QX70_ROAD_TWO_QUEUES=yes ;;
  refuse_bulk) sim_args+=(--refuse-bulk); expect_code=4 expect_message=167 ;;
  wrong_model) sim_args+=(--model QX-50); export QX70_ROAD_MODEL=QX-50; expect_code=1 expect_message=163 ;;
  up_to_date) sim_args+=(--version 2.00); expect_code=1 expect_message=164 ;;
  unplugged_before_send) before_send=unplug; expect_code=4 expect_message=167 ;;
  unplugged_in_send) sim_args+=(--unplug-after 100000); expect_code=4 expect_message=167 ;;
  queue_missing) before_send=delete_queue; expect_code=4 expect_message=167 ;;
  queue_rejecting) before_send=reject_jobs; expect_code=4 expect_message=167 ;;
  scheduler_down) before_send=stop_scheduler; expect_code=4 expect_message=167 ;;
  scheduler_gone_after) ;;
  never_installs) sim_args+=(--install-time 3600000); expect_code=4 expect_message=168 clock=file ;;
  list) ;;
  busy)
    [ -n "${QX70_ROAD_HOLDER:-}" ] || { echo "SKIP: no QX70_ROAD_HOLDER"; exit 77; }
    expect_code=1 expect_message=162 ;;
  *) echo "usb_road: unknown case $case_name" >&2; exit 2 ;;
esac

launcher=(env LANG=C)
if [ "$clock" = file ]; then
  faketime_library=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -1)
  [ -n "$faketime_library" ] || { echo "usb_road: libfaketime is missing (scripts/setup.sh installs faketime)" >&2; exit 1; }
  echo "+0" >"$work/clock"
  # Added to the emulated world's own preload, in the installer's process only. Without libfaketime's
  # stat wrappers, whose lock the emulation's own file wrappers would take a second time.
  launcher+=(FAKETIME_TIMESTAMP_FILE="$work/clock" FAKETIME_CACHE_DURATION=1 NO_FAKE_STAT=1 sh -c \
    'LD_PRELOAD="${LD_PRELOAD:+$LD_PRELOAD:}$0" exec "$@"' "$faketime_library")
fi

# The simulator's log, the installer's and the road's all go to one file, in order; appended to,
# since the simulator opens its log (/dev/stderr) again.
: >"$work/err"
installer_args=(--unattended --json -u USB001)
[ "$case_name" = list ] && installer_args=(--list --json)
if [ "$case_name" = busy ]; then
  # The holder claims the interface inside the world and keeps it until the installer has ended;
  # the installer's standard error goes to a file of its own.
  launcher=(sh -c '"$0" "$1" claim-hold & for _ in $(seq 200); do grep -q "^claim=" "$1" 2>/dev/null && break; sleep 0.05; done
    err=$2; shift 2; exec "$@" 2>"$err"' "$QX70_ROAD_HOLDER" "$work/holder.txt" "$work/installer.err" "${launcher[@]}")
fi
started=$(date +%s)
"${as_user[@]}" env PATH=/usr/sbin:/usr/bin:/sbin:/bin TMPDIR="$TMPDIR" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
  QX70_ROAD_DIR="$QX70_ROAD_DIR" QX70_SIM_PREFIX="$QX70_SIM_PREFIX" QX70_LOCK_DIR="$QX70_LOCK_DIR" ${QX70_ROAD_TWO_QUEUES:+QX70_ROAD_TWO_QUEUES=yes} \
  ${QX70_ROAD_MODEL:+QX70_ROAD_MODEL=$QX70_ROAD_MODEL} \
  "$usb_sim" "${sim_args[@]}" --usb -- "$road" "$serial" "${launcher[@]}" "$installer" "${installer_args[@]}" \
  >"$work/out" 2>>"$work/err" &
sim_pid=$!

fail() {
  sed 's/^/  /' "$work/err" "$work/out" >&2
  [ ! -e "$work/installer.err" ] || sed 's/^/  installer: /' "$work/installer.err" "$work/holder.txt" >&2
  echo "usb_road $case_name: $*" >&2
  exit 1
}

if [ -n "$before_send" ]; then
  for _ in $(seq 600); do
    grep -q "Waiting for the printer to start its update program" "$work/err" && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -q "Waiting for the printer to start its update program" "$work/err" || fail "the boot command did not pass"
  case "$before_send" in
    unplug) kill -USR1 "$sim_pid" ;;
    delete_queue) CUPS_SERVER=$scheduler/cups.sock lpadmin -x Vantor_QX-70 ;;
    reject_jobs) CUPS_SERVER=$scheduler/cups.sock cupsreject Vantor_QX-70 ;;
    stop_scheduler) "$cupsd_helper" stop "$scheduler" ;;
  esac
fi

if [ "$case_name" = scheduler_gone_after ]; then
  for _ in $(seq 600); do
    grep -q "image over usb print data: .* bytes received" "$work/err" && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -q "image over usb print data: .* bytes received" "$work/err" || fail "the image did not arrive"
  "$cupsd_helper" stop "$scheduler"
fi

if [ "$clock" = file ]; then
  for _ in $(seq 1200); do
    grep -q "Check 1 of 36" "$work/err" && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  # Renamed into place: the installer never reads a half-written rate.
  echo "+0 x10" >"$work/clock.new"
  mv "$work/clock.new" "$work/clock"
fi

set +e
wait "$sim_pid"
code=$?
set -e
sim_pid=
json=$(grep '^{' "$work/out" | tail -1 || true)
[ "$code" -eq "$expect_code" ] || fail "exit code $code, expected $expect_code"
if [ "$case_name" = busy ]; then
  grep -q "^claim=0$" "$work/holder.txt" || fail "the holder did not claim the printer: $(cat "$work/holder.txt")"
  node=$(sed -n 's/^node=//p' "$work/holder.txt")
  grep -qF "QX70Firm200: the printer's USB device $node is busy: another program has claimed it" "$work/installer.err" ||
    fail "no word that $node is busy: $(cat "$work/installer.err")"
  grep -qF "Connect USB cable" "$work/installer.err" || fail "no message 162"
  grep -q "boot packet\|image data" "$work/err" && fail "the printer was sent data"
  exit 0
fi
if [ "$case_name" = list ]; then
  # The printer by the queue the library identified and the serial of its address; nothing sent.
  expected="{\"connectionKind\":\"DLL_USB\",\"printers\":[{\"nickName\":null,\"address\":null,\"usbPort\":null,\"queue\":\"Vantor_QX-70\",\"device\":null,\"serial\":\"$serial\",\"model\":\"QX-70\",\"version\":\"1.50\",\"accepted\":true,\"update\":true}]}"
  [ "$json" = "$expected" ] || fail "--list --json printed other than: $expected"
  grep -q "boot packet\|image data" "$work/err" && fail "the printer was sent data"
  exit 0
fi
grep -q "\"messageId\":$expect_message," <<<"$json" || fail "message is not $expect_message: $json"

taken=$(( $(date +%s) - started ))
case "$case_name" in
  install|two_queues|normal_user)
    grep -q '"confirmed":true' <<<"$json" || fail "the printer did not confirm: $json"
    queue=Vantor_QX-70
    [ "$case_name" = two_queues ] && queue=Hall_Plotter
    # The queue has the address the backend built from the identification, not the descriptors.
    grep -qx "device for $queue: usb://Vantor/QX-70?serial=$serial" "$QX70_ROAD_DIR/queues.txt" ||
      fail "the queue was not made from the address lpinfo reported: $(cat "$QX70_ROAD_DIR/queues.txt")"
    # The printer is named by the queue that was identified and its serial, before it is switched.
    named=$(grep -n -x "QX70Firm200: printer: on USB, print queue $queue, serial $serial (QX-70, firmware 1.50)" "$work/err" | head -1 | cut -d: -f1 || true)
    switched=$(grep -n "boot packet" "$work/err" | head -1 | cut -d: -f1 || true)
    [ -n "$named" ] && [ -n "$switched" ] && [ "$named" -lt "$switched" ] || fail "the printer is not named by its queue before the switch"
    grep -qF "\"queue\":\"$queue\",\"device\":null,\"serial\":\"$serial\"}" <<<"$json" || fail "no queue in the printer object: $json"
    [ "$(grep -c . "$QX70_ROAD_DIR/completed-jobs.txt")" -eq 1 ] && grep -q "^$queue-" "$QX70_ROAD_DIR/completed-jobs.txt" ||
      fail "the image did not go to $queue alone: $(cat "$QX70_ROAD_DIR/completed-jobs.txt")"
    if [ "$case_name" = normal_user ]; then
      grep -q " nobody " "$QX70_ROAD_DIR/completed-jobs.txt" || fail "the job was not the normal user's"
    fi
    grep -q "version 2.00 reported" "$work/err" || fail "the printer does not report 2.00"
    if [ -n "$plain" ]; then
      cmp -s "$plain" "$work/received.bin" || fail "the printer did not receive exactly the image"
    fi
    grep -q "usb-road: the print scheduler holds no unfinished job" "$work/err" || fail "a job is left on the scheduler"
    ;;
  wrong_model|up_to_date)
    grep -q '"bytesSent":0' <<<"$json" || fail "something was sent: $json"
    grep -q "boot packet\|image data" "$work/err" && fail "the printer was sent data"
    [ ! -e "$work/received.bin" ] || fail "the printer received an image"
    ;;
  unplugged_before_send|queue_missing|queue_rejecting)
    grep -q "Failed to send firmware." "$work/err" || fail "no send-failure text"
    if [ "$case_name" = queue_rejecting ]; then
      grep -q "QX70Firm200: print queue Vantor_QX-70 does not accept jobs" "$work/err" || fail "no word of the refusal"
    fi
    grep -q "image data" "$work/err" && fail "image data reached the printer"
    grep -q "usb-road: the print scheduler holds no unfinished job" "$work/err" || fail "a job is left on the scheduler"
    ;;
  refuse_bulk)
    grep -Eq "QX70Firm200: print job [0-9]+ on queue Vantor_QX-70 did not end within [0-9]+ s" "$work/err" ||
      fail "no word that the printer takes no data"
    [ "$taken" -le 60 ] || fail "the refusal took $taken s"
    grep -Eq "QX70Firm200: cancelled print job [0-9]+ on queue Vantor_QX-70" "$work/err" ||
      fail "the installer did not cancel its job"
    ;;
  scheduler_down)
    grep -q "Failed to send firmware." "$work/err" || fail "no send-failure text"
    grep -q "image data" "$work/err" && fail "image data reached the printer"
    grep -q "usb-road: the print scheduler does not answer any more" "$work/err" || fail "the scheduler still ran"
    ;;
  unplugged_in_send)
    grep -q "image data begins" "$work/err" || fail "the scheduler did not begin to print the image"
    [ ! -e "$work/received.bin" ] || fail "the printer kept a broken-off image"
    grep -Eq "QX70Firm200: cancelled print job [0-9]+ on queue Vantor_QX-70" "$work/err" ||
      fail "the installer did not say that it cancelled its job"
    grep -q "usb-road: the print scheduler holds no unfinished job" "$work/err" || fail "a job is left on the scheduler"
    ;;
  never_installs)
    checks=$(grep -o "Check [0-9]* of 36" "$work/err" | sort -u | wc -l)
    [ "$checks" -eq 36 ] || fail "the installer made $checks checks, not 36"
    if [ -n "$plain" ]; then
      cmp -s "$plain" "$work/received.bin" || fail "the printer did not receive exactly the image"
    fi
    grep -q "version 2.00 reported" "$work/err" && fail "the printer reported 2.00"
    grep -q "usb-road: the print scheduler holds no unfinished job" "$work/err" || fail "a job is left on the scheduler"
    ;;
esac
exit 0
