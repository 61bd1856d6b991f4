#!/usr/bin/env bash
# expect_exit.sh CODE PROGRAM ARGS...: runs the installer without a display, in a runtime folder of
# its own, and checks its exit code. A refused command line must also leave standard error empty.
set -u
expected=$1; shift
runtime=$(mktemp -d); trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" "$@" 2>&1 >/dev/null)
code=$?
if [ "$code" -ne "$expected" ]; then
  echo "expected exit code $expected, got $code; stderr: $err"; exit 1
fi
if [ "$expected" -eq 3 ] && [ -n "$err" ]; then
  echo "a refused command line printed: $err"; exit 1
fi
echo "exit code $code as expected"
