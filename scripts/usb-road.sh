#!/usr/bin/env bash
# The USB road of an installation, run inside the emulated USB world
# (`build/qx70-usb-sim --usb -- scripts/usb-road.sh ...`): starts a private CUPS scheduler whose
# queue "Vantor_QX-70" (description "Vantor QX-70") prints to the emulated printer, runs the
# installer against it with the libcups client pointed there, stops the scheduler, and ends with
# the installer's exit code.
#
#   usb-road.sh SERIAL INSTALLER [ARGUMENT]...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 2 ] || { sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
serial=$1
installer=$2
shift 2
[ -n "${UMOCKDEV_DIR:-}" ] || { echo "usb-road: not inside the emulated USB world (no UMOCKDEV_DIR)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qx70-usb-road-XXXXXX")
cleanup() {
  "$here/private-cupsd.sh" stop "$work/cups" || true
  rm -rf "$work"
}
trap cleanup EXIT
# A scheduler run as root runs its backends as lp, which must reach its spool folder.
chmod 0711 "$work"

"$here/private-cupsd.sh" start "$work/cups" >/dev/null
export CUPS_SERVER=$work/cups/cups.sock
"$here/private-cupsd.sh" add-queue "$work/cups" Vantor_QX-70 "Vantor QX-70" "usb://Vantor/QX-70?serial=$serial" \
  2> >(grep -v 'Printer drivers are deprecated' >&2)
echo "usb-road: private print scheduler at $CUPS_SERVER, queue Vantor_QX-70 -> usb://Vantor/QX-70?serial=$serial" >&2

set +e
"$installer" "$@"
code=$?
set -e
if [ "$code" -ne 0 ]; then
  echo "usb-road: what the print scheduler logged:" >&2
  sed 's/^/  cupsd: /' "$work/cups/log/error_log" >&2 2>/dev/null || true
fi
exit "$code"
