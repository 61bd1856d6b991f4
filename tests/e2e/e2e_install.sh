#!/usr/bin/env bash
# e2e_install.sh CASE ADDRESS INSTALLER SIMULATOR PUF_PACK FIRMWARE_RESOURCE
# Starts the simulated printer on ADDRESS, runs one unattended installation onto it and checks the
# exit code, the JSON outcome and what the printer received.
set -u
case_name=$1 address=$2 installer=$3 simulator=$4 puf_pack=$5 resource=$6
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL ($case_name): $*"; echo "--- installer stderr"; cat "$work/stderr" 2>/dev/null; echo "--- printer log"; cat "$work/sim.log" 2>/dev/null; exit 1; }

case $case_name in
  install)      sim_options=();                       expect_exit=0; expect_message=180 ;;
  wrong_model)  sim_options=(--model QX-50);          expect_exit=1; expect_message=163 ;;
  up_to_date)   sim_options=(--version 2.00);         expect_exit=1; expect_message=164 ;;
  send_refused) sim_options=(--lpr-fault refuse:file:2); expect_exit=4; expect_message=167 ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac

# Both sides read the same private settings: the build's access codes and community.
export QX70_SETTINGS=$work/settings.conf
: >"$QX70_SETTINGS"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$simulator" --address "$address" --install-time 2 --log "$work/sim.log" --save-image "$work/received.bin" \
  --ready-file "$work/ready" "${sim_options[@]}" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/ready" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    sim_pid=
    if grep -qi "root\|permission" "$work/sim.err"; then echo "SKIP: $(cat "$work/sim.err")"; exit 77; fi
    fail "the simulated printer did not start: $(cat "$work/sim.err")"
  fi
  sleep 0.1
done
[ -s "$work/ready" ] || fail "the simulated printer is not ready"

env -u DISPLAY -u WAYLAND_DISPLAY LANG=C "$installer" --unattended --json -i "$address" \
  >"$work/stdout" 2>"$work/stderr"
code=$?
[ "$code" -eq "$expect_exit" ] || fail "exit code $code, expected $expect_exit"
json=$(cat "$work/stdout")
grep -q "\"exitCode\":$expect_exit," <<<"$json" || fail "JSON outcome: $json"
grep -q "\"messageId\":$expect_message," <<<"$json" || fail "JSON outcome ended with another message: $json"

case $case_name in
  install)
    grep -q '"confirmed":true' <<<"$json" || fail "the new version was not confirmed: $json"
    grep -q "The installation of firmware was successful." "$work/stderr" || fail "no success text"
    # The printer is named on standard error before anything goes to it, and in the outcome.
    # (The Windows build ends its lines with CR LF.)
    named=$(tr -d '\r' <"$work/stderr" | grep -n -x "QX70Firm200: printer: at $address (QX-70, firmware 1.50)" | head -1 | cut -d: -f1)
    first_status=$(grep -n "^QX70Firm200: status: " "$work/stderr" | head -1 | cut -d: -f1)
    [ -n "$named" ] && [ -n "$first_status" ] && [ "$named" -lt "$first_status" ] || fail "the printer is not named before the send"
    grep -qF "\"printer\":{\"nickName\":null,\"address\":\"$address\",\"usbPort\":null}" <<<"$json" ||
      fail "no printer object: $json"
    # The boot job came first, then the image, and the printer reports the new version.
    boot=$(grep -n "boot job over lpr: access code accepted" "$work/sim.log" | head -1 | cut -d: -f1)
    image=$(grep -n "image over lpr: .* bytes received" "$work/sim.log" | head -1 | cut -d: -f1)
    [ -n "$boot" ] && [ -n "$image" ] && [ "$boot" -lt "$image" ] || fail "boot job and image not in order"
    grep -q "version 2.00 reported" "$work/sim.log" || fail "the printer does not report 2.00"
    # Exactly the image bytes: the embedded resource, descrambled independently by puf-pack.
    "$puf_pack" unpack "$resource" "$work/expected.bin" >/dev/null || fail "cannot unpack the embedded resource"
    cmp -s "$work/expected.bin" "$work/received.bin" || fail "the printer received other bytes than the image"
    ;;
  wrong_model|up_to_date)
    # Refused at identification: nothing was sent to the printer.
    grep -q "lpr job" "$work/sim.log" && fail "the printer was sent a job"
    [ -e "$work/received.bin" ] && fail "the printer received data"
    grep -q '"confirmed":false' <<<"$json" || fail "JSON outcome: $json"
    ;;
  send_refused)
    grep -q "Failed to send firmware." "$work/stderr" || fail "no send-failure text"
    [ -e "$work/received.bin" ] && fail "a refused image was kept"
    ;;
esac
echo "PASS ($case_name): exit code $code, message $expect_message"
