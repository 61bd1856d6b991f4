#!/usr/bin/env bash
# Start-up of an unattended run: the Ethernet1 installer refusing a printer of another model right
# after identification (one SNMP GET, exit code 1), against net-snmp's snmpget of the same object
# from the same simulated printer. Paired runs, medians; peak memory (maximum resident set) of each
# whole process; the shared libraries the installer loads (LD_DEBUG=libs) and which of them belong
# to the window library or the print client.
#
#   bench/startup_bench.sh [BUILD_DIR] [RUNS]     (defaults: build, 21)
#
# Goal: the installer's wall time at most 1.5 times snmpget's, its peak at most 12 MB, and no Qt,
# X11, EGL, ICU, D-Bus or libcups library loaded.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-21}
installer=$build/variants/ethernet1/QX70Firm200
simulator=$build/qx70-printer-sim
test_net=$build/tests/qx70-test-net
for program in "$installer" "$simulator" "$test_net"; do
  [ -x "$program" ] || { echo "startup_bench: $program is missing (scripts/build.sh)" >&2; exit 2; }
done
command -v snmpget >/dev/null || { echo "startup_bench: snmpget is missing (scripts/setup.sh)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "startup_bench: /usr/bin/time is missing (Debian package time)" >&2; exit 2; }

if [ -z "${QX70_TEST_NET:-}" ]; then
  # A block of loopback addresses of this run's own, so that runs side by side never meet.
  exec "$test_net" "$0" "$build" "$runs"
fi
address=$QX70_TEST_NET.1
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export QX70_SETTINGS=$work/settings.conf
: >"$QX70_SETTINGS"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
"$simulator" --address "$address" --model QX-50 --log "$work/sim.log" --ready-file "$work/ready" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/ready" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "startup_bench: the simulated printer did not start: $(cat "$work/sim.err")" >&2; exit 1; }
  sleep 0.1
done

community=$(sed -n 's/^SnmpReadCommunity=//p' assets/build/qx70.conf | head -1)
oid=.1.3.6.1.4.1.5183.2.2.2.1.24.1
# Both programs through env and /usr/bin/time alike (env drops the display for the installer).
installer_command=(env -u DISPLAY -u WAYLAND_DISPLAY LANG=C "$installer" --unattended -i "$address")
snmpget_command=(env -u DISPLAY -u WAYLAND_DISPLAY LANG=C snmpget -v1 -c "$community" -t 2 -r 0 "$address" "$oid")
# Wall time in microseconds and peak in KiB of one run of a command.
measure() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo "$(((end - start) / 1000)) $(tail -1 "$work/peak")"
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# The installer must really refuse here (exit code 1 after identification).
set +e
"${installer_command[@]}" >/dev/null 2>&1
code=$?
set -e
[ "$code" -eq 1 ] || { echo "startup_bench: the installer ended with $code, not 1 (refused)" >&2; exit 1; }
"${snmpget_command[@]}" >/dev/null 2>&1 || { echo "startup_bench: snmpget got no answer" >&2; exit 1; }

: >"$work/installer" ; : >"$work/snmpget"
for _ in $(seq "$runs"); do
  measure "${installer_command[@]}" >>"$work/installer"
  measure "${snmpget_command[@]}" >>"$work/snmpget"
done
installer_us=$(cut -d' ' -f1 "$work/installer" | median)
snmpget_us=$(cut -d' ' -f1 "$work/snmpget" | median)
installer_kib=$(cut -d' ' -f2 "$work/installer" | median)
snmpget_kib=$(cut -d' ' -f2 "$work/snmpget" | median)

env -u DISPLAY -u WAYLAND_DISPLAY LANG=C LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/libs" \
  "$installer" --unattended -i "$address" >/dev/null 2>&1 || true
cat "$work"/libs.* | sed -n 's/.*calling init: \(.*\)$/\1/p' | sort -u >"$work/loaded"
library_count=$(wc -l <"$work/loaded")
window_libraries=$(grep -Ec '/lib(Qt6|X11|xcb|EGL|GL|icu|dbus|cups)' "$work/loaded" || true)

printf '%-58s %12s %12s %s\n' "row ($runs paired runs, medians)" installer snmpget "goal"
printf '%-58s %9d us %9d us %s\n' "unattended refusal after identification, wall" "$installer_us" "$snmpget_us" \
  "installer <= 1.5 x snmpget: $(awk -v a="$installer_us" -v b="$snmpget_us" 'BEGIN {printf "%.2f x", a / b}')"
printf '%-58s %8d KiB %8d KiB %s\n' "peak resident memory" "$installer_kib" "$snmpget_kib" "installer <= 12 MB"
printf '%-58s %12d %12s %s\n' "shared libraries loaded" "$library_count" "" ""
printf '%-58s %12d %12s %s\n' "of them Qt, X11, xcb, EGL, GL, ICU, D-Bus, libcups" "$window_libraries" "" "0"
