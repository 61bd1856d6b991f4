#!/usr/bin/env bash
# dialog_wine.sh WINE_RUN DIALOG_TEST SIMULATOR SCREENSHOT_DIR [NET]
# Runs the native dialog test (dialog_drive.cc) under Wine, once in English and once in Japanese,
# each onto a simulated printer of its own on a loopback address (NET.1 and NET.2 when a block
# 127.a.b is given, as qx70-test-net gives it, else random ones); the screenshots land in
# SCREENSHOT_DIR (dialog-<language>-<step>.png).
set -u
wine_run=$1 test_exe=$2 simulator=$3 shots=$4 net=${5:-}
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is missing"; exit 77; }
[ -x "$simulator" ] || { echo "SKIP: $simulator is missing (build the Linux tree: scripts/build.sh)"; exit 77; }
mkdir -p "$shots"
work=$(mktemp -d)
xvfb_pid= sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The display of the run (scripts/test-windows.sh starts the prefix on one), else a private one:
# Xvfb picks a free number and writes it to the file.
if [ -n "${DISPLAY:-}" ]; then
  display=$DISPLAY
else
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.err")"; exit 1; }
  display=:$(cat "$work/display")
fi

# The prefix as a desktop shows it (scripts/test-windows.sh does this once for a new prefix, before
# its desktop starts; here again for a run on its own).
"$(dirname "$0")/prepare_prefix.sh" "$wine_run"

status=0
host=0
for language in en ja; do
  started=
  host=$((host + 1))
  for _ in 1 2 3; do
    if [ -n "$net" ]; then
      address=$net.$host
    else
      address=127.$((64 + RANDOM % 64)).$((RANDOM % 256)).$host
    fi
    rm -f "$work/ready"
    "$simulator" --address "$address" --install-time 2 --log "$work/sim-$language.log" --ready-file "$work/ready" \
      2>"$work/sim.err" &
    sim_pid=$!
    for _ in $(seq 100); do
      [ -s "$work/ready" ] && break
      kill -0 "$sim_pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -s "$work/ready" ]; then started=1; break; fi
    wait "$sim_pid" 2>/dev/null; sim_pid=
    grep -qi "root\|permission" "$work/sim.err" && { echo "SKIP: $(cat "$work/sim.err")"; exit 77; }
  done
  [ -n "$started" ] || { echo "FAIL: the simulated printer did not start: $(cat "$work/sim.err")"; exit 1; }
  echo "--- $language: printer on $address, display $display"
  DISPLAY=$display QX70_TEST_PRINTER=$address QX70_TEST_LANGUAGE=$language QX70_SCREENSHOT_DIR=$shots \
    "$wine_run" "$test_exe" --gtest_filter='*InstallsOntoTheSimulatedPrinter*' ||
    { status=1; echo "--- printer log"; cat "$work/sim-$language.log"; }
  kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; sim_pid=
done
# An address of the block where nothing listens.
if [ -n "$net" ]; then absent=$net.3; else absent=127.$((64 + RANDOM % 64)).$((RANDOM % 256)).3; fi
echo "--- no printer on $absent"
DISPLAY=$display QX70_TEST_NO_PRINTER=$absent QX70_SCREENSHOT_DIR=$shots \
  "$wine_run" "$test_exe" --gtest_filter='*NoPrinter*' || status=1
echo "--- the keyboard in the open printer list"
DISPLAY=$display QX70_SCREENSHOT_DIR=$shots timeout 120 "$wine_run" "$test_exe" --gtest_filter='*ArrowKeysInTheOpenList*' || status=1
ls "$shots"
exit $status
