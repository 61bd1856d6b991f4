#!/usr/bin/env bash
# expect_exit.sh CODE PROGRAM ARGS...: runs the installer without a display, in a runtime folder of
# its own, and checks its exit code. A run that ends with 3 says why in exactly one line on
# standard error, naming the switch the build takes; REASON (environment), when set, is a text
# that line must contain.
set -u
expected=$1; shift
runtime=$(mktemp -d); trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"; : >"$runtime/settings.conf"
err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" QX70_REGISTRY_ROOT="$runtime" \
      QX70_SETTINGS="$runtime/settings.conf" "$@" 2>&1 >/dev/null)
code=$?
if [ "$code" -ne "$expected" ]; then
  echo "expected exit code $expected, got $code; stderr: $err"; exit 1
fi
if [ "$expected" -eq 3 ]; then
  reasons=$(printf '%s\n' "$err" | grep -c 'bad command line: .*; this .* build takes -[iu] ')
  if [ "$reasons" -ne 1 ]; then
    echo "a refused command line must say why in one line, with the switch the build takes; stderr: $err"; exit 1
  fi
  if [ -n "${REASON:-}" ] && ! printf '%s\n' "$err" | grep -qF -- "$REASON"; then
    echo "the reason does not say: $REASON; stderr: $err"; exit 1
  fi
fi
echo "exit code $code as expected"
