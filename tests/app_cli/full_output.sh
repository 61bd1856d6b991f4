#!/usr/bin/env bash
# full_output.sh QX70CTL PUF_PACK INSTALLER: standard output that cannot be written (/dev/full)
# ends each program with 1 and a message on standard error, as coreutils do: never with 0.
set -u
qx70ctl=$1 puf_pack=$2 installer=$3
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime" "$work/registry"; : >"$work/settings.conf"
fail() { echo "FAIL: $*"; exit 1; }
expect_full() {  # NAME COMMAND...: ends with 1 and says so
  local name=$1; shift
  err=$("$@" 2>&1 >/dev/full); code=$?
  [ "$code" -eq 1 ] || fail "$name >/dev/full ended with $code, expected 1 ($err)"
  printf '%s\n' "$err" | grep -q 'cannot write standard output' || fail "$name >/dev/full says nothing: $err"
}
expect_full "qx70ctl --help" "$qx70ctl" --help
expect_full "qx70ctl --version" "$qx70ctl" --version
expect_full "puf-pack --help" "$puf_pack" --help
"$puf_pack" sample "$work/plain" --size 64 || fail "puf-pack sample"
expect_full "puf-pack info" "$puf_pack" info "$work/plain"
# The installer's JSON line: the run itself finds no printer (1); the line's loss is told.
expect_full "QX70Firm200 --json" env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$work/runtime" \
  QX70_SETTINGS="$work/settings.conf" QX70_REGISTRY_ROOT="$work/registry" "$installer" --unattended --json
echo "full standard output ends each program with 1"
