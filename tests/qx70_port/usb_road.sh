#!/usr/bin/env bash
# Whole unattended installations of this build's installer on the USB road: the emulated printer
# (qx70-usb-sim --usb), a private print scheduler whose queue prints to it (scripts/usb-road.sh),
# the controller library loaded from the installer itself.
#   usb_road.sh CASE INSTALLER USB_SIM [PLAIN_IMAGE]
# CASE: install (exit 0, message 180, the printer got the whole image and reports 2.00),
# wrong_model (163, nothing sent), up_to_date (164).
set -euo pipefail
case_name=$1
installer=$2
usb_sim=$3
plain=${4:-}  # the image the installer carries, unscrambled: what the printer must receive
here=$(cd "$(dirname "$0")" && pwd)
road=$here/../../scripts/usb-road.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/qx70-usbroad-XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 0711 "$work"
export TMPDIR=$work  # the emulated world's socket path must stay short
mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime

serial=QX70E2E$$
# The simulator's shared objects have fixed names: a prefix of this run's own keeps parallel runs apart.
export QX70_SIM_PREFIX=qx70e2e$$-
sim_args=(--quiet --serial "$serial")
expect_code=0 expect_message=180 expect_sent=yes
case "$case_name" in
  install) sim_args+=(--save-image "$work/received.bin") ;;
  wrong_model) sim_args+=(--model QX-50); expect_code=1 expect_message=163 expect_sent=no ;;
  up_to_date) sim_args+=(--version 2.00); expect_code=1 expect_message=164 expect_sent=no ;;
  *) echo "usb_road: unknown case $case_name" >&2; exit 2 ;;
esac

set +e
"$usb_sim" "${sim_args[@]}" --usb -- "$road" "$serial" "$installer" --unattended --json -u USB001 \
  >"$work/out" 2>"$work/err"
code=$?
set -e
fail() {
  cat "$work/err" "$work/out" >&2
  echo "usb_road $case_name: $*" >&2
  exit 1
}
json=$(grep '^{' "$work/out" | tail -1 || true)
[ "$code" -eq "$expect_code" ] || fail "exit code $code, expected $expect_code"
grep -q "\"messageId\":$expect_message" <<<"$json" || fail "message is not $expect_message: $json"
if [ "$expect_sent" = no ]; then
  grep -q '"bytesSent":0' <<<"$json" || fail "something was sent: $json"
else
  grep -q '"confirmed":true' <<<"$json" || fail "the printer did not confirm: $json"
  if [ -n "$plain" ]; then
    cmp -s "$plain" "$work/received.bin" || fail "the printer did not receive exactly the image"
  fi
fi
exit 0
