#!/usr/bin/env bash
# qx70ctl.exe and QX70Controller.dll against qx70-usb-sim.exe in one Wine session: the handshake
# (every command opens the simulator with it), identification, status, a query (the status's
# information block), report 59 as JSON byte for byte against the Linux qx70ctl on the Linux
# simulator with the same settings, the history, and a settings backup and restore.
# Usage: ctl_sim_wine.sh WINE_RUN SIM_EXE CTL_EXE LINUX_SIM LINUX_CTL
set -euo pipefail
wine_run=$1 sim_exe=$2 ctl_exe=$3 linux_sim=$4 linux_ctl=$5
for program in "$linux_sim" "$linux_ctl"; do
  [ -x "$program" ] || { echo "skipped: $program is missing (build the Linux tree)"; exit 77; }
done
work=$(mktemp -d)
cd "$work"
# Shared objects of this run alone, on both sides.
export QX70_SIM_PREFIX="ctlwine$$-"
# The Linux library's per-printer lock files outlive their holders: this run's stay in its folder.
mkdir "$work/locks"
export QX70_LOCK_DIR=$work/locks
sim_pid=
# A program started in the background of a script ignores SIGINT: the Linux simulator stops on
# SIGTERM; the Windows one, the child of the wine wrapper, takes SIGINT as Ctrl+C (Wine installs
# its own handler).
stop_sim() {
  if [ -n "$sim_pid" ]; then
    local child
    child=$(pgrep -P "$sim_pid" || true)
    if [ -n "$child" ]; then
      kill -INT $child 2>/dev/null || true
    else
      kill -TERM "$sim_pid" 2>/dev/null || true
    fi
    wait "$sim_pid" 2>/dev/null || true
  fi
  sim_pid=
}
trap 'stop_sim; rm -rf "$work"' EXIT

start_sim() {
  "$@" --quiet >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 200); do
    grep -q '^ready' "$work/sim.out" 2>/dev/null && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "the simulator did not start: $(cat "$work/sim.err")" >&2
  exit 1
}
fail() { echo "FAILED: $*" >&2; exit 1; }

# The service code of the simulator's printer text (controller/api/service_code.h).
service_code() {
  python3 -c '
import time
plain = "QX7" + "%05d" % ((int(time.time()) // 600) % 100000)
print("".join(chr(33 + ((ord(c) - 33) * 37 + 11) % 94) for c in plain))'
}

# The Linux library's report on the Linux simulator.
start_sim "$linux_sim"
"$linux_ctl" --simulator report 59 --json >"$work/linux.json" || fail "the Linux qx70ctl gave no report"
stop_sim

start_sim "$wine_run" "$sim_exe"
ctl() { "$wine_run" "$ctl_exe" --simulator "$@"; }

ctl report 59 --json >"$work/windows.json" || fail "qx70ctl.exe gave no report"
cmp "$work/linux.json" "$work/windows.json" || fail "report 59 differs from the Linux library's: $(diff "$work/linux.json" "$work/windows.json" | head -5)"

ctl id >"$work/id" || fail "no identification"
grep -q '^MFG:Vantor;MDL:QX-70;VER:' "$work/id" || fail "identification: $(cat "$work/id")"
ctl status --json >"$work/status" || fail "no status"
grep -q '"updateProgram":false,"infoBlock":{"value0":' "$work/status" || fail "status: $(cat "$work/status")"
ctl history --json >"$work/history" || fail "no history"
grep -q '"records"' "$work/history" || fail "history: $(head -c 300 "$work/history")"

# A backup restored: the printer's settings stay as they were (a second backup gives the same
# bytes).
code=$(service_code)
ctl --unlock "$code" backup 'before.qxb' >/dev/null || fail "no backup"
ctl --unlock "$code" restore 'before.qxb' >"$work/restore" || fail "restore refused: $(cat "$work/restore")"
grep -q 'restored' "$work/restore" || fail "restore: $(cat "$work/restore")"
ctl --unlock "$code" backup 'after.qxb' >/dev/null || fail "no second backup"
cmp before.qxb after.qxb || fail "the settings changed through a backup and restore"
rm -f before.qxb after.qxb
# A damaged backup is refused before the printer is touched.
printf 'not a backup' >damaged.qxb
if ctl --unlock "$code" restore damaged.qxb 2>"$work/damaged"; then rm -f damaged.qxb; fail "a damaged backup was restored"; fi
rm -f damaged.qxb
grep -q 'the printer was not touched' "$work/damaged" || fail "damaged backup: $(cat "$work/damaged")"
echo "qx70ctl.exe on qx70-usb-sim.exe: report 59 as the Linux library's ($(wc -c <"$work/linux.json") bytes), id, status, history, backup and restore"
