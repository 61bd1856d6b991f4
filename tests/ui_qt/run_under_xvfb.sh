#!/usr/bin/env bash
# run_under_xvfb.sh PROGRAM ARGS...: runs PROGRAM on a private Xvfb server (a display number the
# server picks itself, so parallel runs do not collide) managed by openbox, as a user's desktop
# is (without openbox the program runs with no window manager); exit code 77 (skipped) without
# Xvfb.
set -u
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
work=$(mktemp -d); xvfb_pid=; wm_pid=
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
  sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb gave no display"; exit 1; }
export DISPLAY=:$(head -n1 "$work/display") XDG_RUNTIME_DIR=$work
if command -v openbox >/dev/null; then
  # Its own settings and cache folders, so that no user's configuration takes part.
  XDG_CONFIG_HOME=$work XDG_CACHE_HOME=$work openbox --sm-disable --startup "touch $work/wm-ready" \
    >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 200); do
    [ -e "$work/wm-ready" ] && break
    kill -0 "$wm_pid" 2>/dev/null || { echo "openbox did not start: $(cat "$work/openbox.log")"; exit 1; }
    sleep 0.05
  done
  [ -e "$work/wm-ready" ] || { echo "openbox did not come up"; exit 1; }
else
  echo "note: openbox is not installed; running without a window manager"
fi
QT_QPA_PLATFORM=xcb "$@"
