#!/usr/bin/env bash
# e2e_signals.sh CASE ADDRESS INSTALLER SIMULATOR
# An unattended installation onto the simulated printer on ADDRESS whose caller misbehaves: it
# stops reading the installer's output, or sends it SIGINT or SIGTERM. Checks the exit code, the
# JSON outcome and what the printer received.
set -u
case_name=$1 address=$2 installer=$3 simulator=$4
work=$(mktemp -d)
sim_pid= run_pid=
cleanup() {
  [ -n "$run_pid" ] && kill -KILL "$run_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL ($case_name): $*"; echo "--- installer stdout"; cat "$work/stdout" 2>/dev/null; echo "--- installer stderr"; cat "$work/stderr" 2>/dev/null; echo "--- printer log"; cat "$work/sim.log" 2>/dev/null; exit 1; }

sim_options=()
[ "$case_name" = signal_before_send ] || [ "$case_name" = second_signal ] && sim_options=(--not-ready)

export QX70_SETTINGS=$work/settings.conf
: >"$QX70_SETTINGS"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
"$simulator" --address "$address" --install-time 1 --log "$work/sim.log" --save-image "$work/received.bin" \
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

# A background job of a script ignores SIGINT from its start; the installer gets it as from a
# terminal.
installer_cmd=(env --default-signal=INT -u DISPLAY -u WAYLAND_DISPLAY LANG=C "$installer" --unattended --json -i "$address")
# Starts the installer in the background with its output in files, and waits for a line.
start_and_wait_for() {
  "${installer_cmd[@]}" >"$work/stdout" 2>"$work/stderr" &
  run_pid=$!
  for _ in $(seq 300); do
    grep -qF "$1" "$work/stderr" && return 0
    kill -0 "$run_pid" 2>/dev/null || fail "the installer ended before: $1"
    sleep 0.05
  done
  fail "no line: $1"
}
finish() { wait "$run_pid"; code=$?; run_pid=; }

case $case_name in
  closed_output)
    # Standard error read by `head -n 3`, standard output a pipe whose reader has gone: the send
    # goes on to the end and the exit code is the outcome's, 0.
    mkfifo "$work/pipe"
    exec 4<>"$work/pipe"; exec 5>"$work/pipe"; exec 4<&-
    "${installer_cmd[@]}" >&5 2> >(head -n 3 >/dev/null); code=$?
    exec 5>&-
    [ "$code" -eq 0 ] || fail "exit code $code, expected 0"
    grep -q "version 2.00 reported" "$work/sim.log" || fail "the printer does not report 2.00"
    ;;
  signal_in_send)
    # SIGTERM while the printer starts its update program: stop before the image, exit 4.
    start_and_wait_for "QX70Firm200: status: Sending firmware..."
    kill -TERM "$run_pid"; finish
    [ "$code" -eq 4 ] || fail "exit code $code, expected 4"
    grep -q '"exitCode":4,' "$work/stdout" || fail "no JSON outcome with 4"
    grep -qF "QX70Firm200: error: Stopped after the printer was switched to its update program: it may be waiting for the firmware or still installing it. Run the installer again to recover it." "$work/stderr" || fail "no stop message"
    grep -q "boot job over lpr: access code accepted" "$work/sim.log" || fail "no boot job"
    grep -q "image over lpr: .* bytes received" "$work/sim.log" && fail "the image was sent after the stop"
    ;;
  signal_before_send)
    # SIGINT while Install waits for the sub power: nothing was sent, exit 1.
    start_and_wait_for "QX70Firm200: warning: Turn off SUB power switch."
    kill -INT "$run_pid"; finish
    [ "$code" -eq 1 ] || fail "exit code $code, expected 1"
    grep -q '"exitCode":1,' "$work/stdout" || fail "no JSON outcome with 1"
    grep -qF "QX70Firm200: error: Stopped before anything was sent: the printer is unchanged." "$work/stderr" || fail "no stop message"
    grep -q "boot job" "$work/sim.log" && fail "the printer was sent a boot job"
    ;;
  second_signal)
    # A second signal ends the run at once, without waiting for the next safe point.
    start_and_wait_for "QX70Firm200: warning: Turn off SUB power switch."
    started=$(date +%s%N)
    kill -INT "$run_pid"; sleep 0.2; kill -INT "$run_pid"; finish
    elapsed=$(( ($(date +%s%N) - started) / 1000000 ))
    [ "$code" -eq 130 ] || fail "exit status $code, expected 130 (ended by SIGINT)"
    [ "$elapsed" -lt 3000 ] || fail "took $elapsed ms to end"
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
echo "PASS ($case_name): exit code $code"
