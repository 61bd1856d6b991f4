#!/usr/bin/env bash
# The installer itself against a link planted where its controller library would go: the link is
# not followed (its target keeps its bytes), the run says which file it cannot create, and it ends
# without installing.
#   planted_link.sh INSTALLER
set -euo pipefail
installer=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/qx70-planted-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -m 0700 "$work/runtime" "$work/runtime/QX70Firm200"
echo "not a library" >"$work/target"
ln -s "$work/target" "$work/runtime/QX70Firm200/QX70CTR110.DLL"

set +e
XDG_RUNTIME_DIR=$work/runtime CUPS_SERVER=$work/no-scheduler.sock "$installer" --unattended --json -u USB001 \
  >"$work/out" 2>"$work/err"
code=$?
set -e
cat "$work/err" "$work/out"
fail() { echo "planted_link: $*" >&2; exit 1; }
[ "$code" -ne 0 ] || fail "the installer ended with 0"
[ "$(cat "$work/target")" = "not a library" ] || fail "the link was followed"
[ -L "$work/runtime/QX70Firm200/QX70CTR110.DLL" ] || fail "the planted link is gone"
grep -q "Cannot create the file $work/runtime/QX70Firm200/QX70CTR110.DLL" "$work/err" || fail "no clear file error"
[ "$(grep -c 'Cannot create the file' "$work/err")" -eq 1 ] || fail "the file error was shown more than once"
grep -q '"bytesSent":0' "$work/out" || fail "something was sent"
