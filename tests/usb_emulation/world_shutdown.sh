#!/usr/bin/env bash
# world_shutdown.sh USB_SIMULATOR CLIENT: qx70-usb-sim takes its USB world down while programs
# that its command left running still hold the printer's usbfs node and ask it without pause;
# their calls must not reach the printer's faces once the world has destroyed them (that crashed
# the simulator: exit 139). Several rounds, since each leaves a short window only.
set -u
simulator=$1 client=$2
[ -x "$simulator" ] && [ -x "$client" ] || { echo "SKIP: $simulator or $client is missing"; exit 77; }
work=$(mktemp -d /tmp/qx70-world-end.XXXXXX)
trap 'rm -rf "$work"' EXIT
export QX70_SIM_PREFIX="world-end-$$-"
for round in $(seq "${QX70_ROUNDS:-8}"); do
  "$simulator" --usb -- /bin/sh -c "for i in 1 2 3; do '$client' \"$work/report\$i\" ask-on 700 & done; sleep 0.3" \
    >"$work/out" 2>"$work/err"
  code=$?
  # The clients end with the world (their calls fail once its sockets are gone) or their time.
  for _ in $(seq 100); do pgrep -f "$work/report" >/dev/null || break; sleep 0.05; done
  [ "$code" -eq 0 ] || { echo "FAIL: round $round: the simulator ended with $code"; grep -v libumockdev-preload "$work/err"; exit 1; }
  grep -q "^open=0" "$work/report1" || { echo "FAIL: round $round: the client did not hold the node"; exit 1; }
done
echo "PASS: ${QX70_ROUNDS:-8} rounds"
