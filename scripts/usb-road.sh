#!/usr/bin/env bash
# The USB road of an installation, run inside the emulated USB world
# (`build/qx70-usb-sim --usb -- scripts/usb-road.sh ...`): starts a private CUPS scheduler whose
# queue "Vantor_QX-70" (description "Vantor QX-70") prints to the emulated printer at the address
# the CUPS usb backend reports for it (tools/setup-queue/qx70-add-queue, lpinfo), runs the
# installer against it with the libcups client pointed there, says which jobs the scheduler still
# holds, stops the scheduler, and ends with the installer's exit code.
#
#   usb-road.sh SERIAL INSTALLER [ARGUMENT]...
#
# QX70_ROAD_DIR names the folder for the scheduler (its socket is QX70_ROAD_DIR/cups/cups.sock),
# so that a caller can reach it during the run and read queues.txt (lpstat -v) and
# completed-jobs.txt there afterwards; the caller then removes it. Unset: a temporary one.
# QX70_ROAD_TWO_QUEUES=yes: the queue "Vantor_QX-70" prints to a QX-70 that is not there, and the
# present printer's queue is "Hall_Plotter". QX70_ROAD_MODEL: the model the printer reports, when
# it is not a QX-70 (the queue is made for it all the same).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 2 ] || { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
serial=$1
installer=$2
shift 2
[ -n "${UMOCKDEV_DIR:-}" ] || { echo "usb-road: not inside the emulated USB world (no UMOCKDEV_DIR)" >&2; exit 2; }

if [ -n "${QX70_ROAD_DIR:-}" ]; then
  work=$QX70_ROAD_DIR
  mkdir -p "$work"
  keep=yes
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/qx70-usb-road-XXXXXX")
  keep=no
fi
cleanup() {
  "$here/private-cupsd.sh" stop "$work/cups" || true
  [ "$keep" = yes ] || rm -rf "$work"
}
trap cleanup EXIT
# A scheduler run as root runs its backends as lp, which must reach its spool folder.
chmod 0711 "$work"

"$here/private-cupsd.sh" start "$work/cups" >/dev/null
export CUPS_SERVER=$work/cups/cups.sock
queue=Vantor_QX-70
if [ "${QX70_ROAD_TWO_QUEUES:-}" = yes ]; then
  "$here/private-cupsd.sh" add-queue "$work/cups" Vantor_QX-70 "Vantor QX-70" "usb://Vantor/QX-70?serial=ABSENT$serial" \
    2> >(grep -v 'Printer drivers are deprecated' >&2)
  queue=Hall_Plotter
fi
"$here/../tools/setup-queue/qx70-add-queue" --name "$queue" --serial "$serial" --model "${QX70_ROAD_MODEL:-QX-70}" >&2
echo "usb-road: private print scheduler at $CUPS_SERVER" >&2

set +e
"$installer" "$@"
code=$?
set -e

# For the caller: the queues with their addresses, and the jobs the scheduler printed.
LC_ALL=C lpstat -v >"$work/queues.txt" 2>/dev/null || true
LC_ALL=C lpstat -W completed -o >"$work/completed-jobs.txt" 2>/dev/null || true

# The jobs the scheduler has not finished. A printed job's backend may still be waiting on the
# printer's back channel: give it a few seconds before the scheduler stops.
unfinished() { lpstat -o 2>/dev/null; }
if [ "$(LC_ALL=C lpstat -r 2>/dev/null)" = "scheduler is running" ]; then
  for _ in $(seq 50); do
    [ -z "$(unfinished)" ] && break
    [ "$code" -eq 0 ] || break
    sleep 0.2
  done
  jobs=$(unfinished || true)
  if [ -z "$jobs" ]; then
    echo "usb-road: the print scheduler holds no unfinished job" >&2
  else
    echo "usb-road: unfinished jobs on the print scheduler:" >&2
    sed 's/^/  /' <<<"$jobs" >&2
  fi
else
  echo "usb-road: the print scheduler does not answer any more" >&2
fi
if [ "$code" -ne 0 ] && [ -s "$work/cups/log/error_log" ]; then
  echo "usb-road: what the print scheduler logged:" >&2
  sed 's/^/  cupsd: /' "$work/cups/log/error_log" >&2 || true
fi
exit "$code"
