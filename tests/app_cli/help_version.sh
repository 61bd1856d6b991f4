#!/usr/bin/env bash
# help_version.sh INSTALLER: --help and --version end with 0 and name this build's kind; --help
# shows only the switch the build takes; an output that cannot be written ends with 1 and a
# message, never with 0.
set -u
installer=$1
fail() { echo "FAIL: $*"; exit 1; }
version=$("$installer" --version) || fail "--version ended with $?"
kind=$(printf '%s\n' "$version" | sed -n 's/^connection kind: //p')
case $kind in
  Ethernet1|Ethernet2|Ethernet3|Ethernet4) own='-i ADDRESS' other='-u PORT' ;;
  USB|DLL_USB) own='-u PORT' other='-i ADDRESS' ;;
  *) fail "--version names no connection kind: $version" ;;
esac
printf '%s\n' "$version" | grep -qx 'QX70Firm200 [0-9]*\.[0-9]*\.[0-9]*' || fail "no version line: $version"
printf '%s\n' "$version" | grep -qx 'firmware: [0-9]*\.[0-9][0-9]' || fail "no firmware line: $version"
help=$("$installer" --help) || fail "--help ended with $?"
printf '%s\n' "$help" | grep -qF -- "$own" || fail "--help of a $kind build does not show $own"
printf '%s\n' "$help" | grep -qF -- "$other" && fail "--help of a $kind build shows $other"
printf '%s\n' "$help" | grep -qF "$kind" || fail "--help does not name the kind $kind"
for option in --help --version; do
  err=$("$installer" $option 2>&1 >/dev/full); code=$?
  [ "$code" -eq 1 ] || fail "$option >/dev/full ended with $code, expected 1"
  printf '%s\n' "$err" | grep -q 'cannot write standard output' || fail "$option >/dev/full says nothing: $err"
done
echo "help and version of the $kind build as expected"
