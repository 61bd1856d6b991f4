#!/usr/bin/env bash
# A second installer started while the lock is held ends with 2 and message 169; the holder keeps it.
set -u
installer=$1
runtime=$(mktemp -d); trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
lock="$runtime/Vantor Firmware Installer.lock"
exec 9>"$lock"
flock -n 9 || { echo "cannot take the lock for the test"; exit 1; }
err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LANG=C XDG_RUNTIME_DIR="$runtime" "$installer" -i 10.0.0.5 2>&1 >/dev/null)
code=$?
[ "$code" -eq 2 ] || { echo "expected exit code 2, got $code ($err)"; exit 1; }
grep -q "The previous installer is still executing." <<<"$err" || { echo "message 169 missing: $err"; exit 1; }
# The first holder is undisturbed: a third opener still finds the lock held.
if flock -n "$lock" true; then echo "the lock was released"; exit 1; fi
echo "second instance refused"
