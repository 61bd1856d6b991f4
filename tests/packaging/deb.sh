#!/usr/bin/env bash
# deb.sh SOURCE BUILD: builds the Debian package from the build folder, checks it with lintian
# (no error), installs it with dpkg into a scratch root of its own, runs the installed programs
# there, and removes it again, leaving no file behind.
set -u
source=$1 build=$2
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
deb=$("$source/scripts/package.sh" --build-dir "$build" --output "$work" 2>"$work/package.log") ||
  fail "package.sh: $(cat "$work/package.log")"
[ -f "$deb" ] || fail "no package: $deb"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no dependencies: $(dpkg-deb -f "$deb" Depends)"
# Loaded at run time (the window module, libcups), so named by hand.
for library in libqt6widgets6 libcups2; do
  dpkg-deb -f "$deb" Depends | grep -q "$library" || fail "$library is not a dependency: $(dpkg-deb -f "$deb" Depends)"
done
# lintian leaves a cache file of its own below TMPDIR (mldbm-elf-*): it goes with the folder.
TMPDIR=$work lintian --no-tag-display-limit "$deb" >"$work/lintian" 2>&1
grep '^E: ' "$work/lintian" && fail "lintian reports errors"
echo "lintian: $(grep -c '^W: ' "$work/lintian") warnings, no errors"
# A scratch root with a dpkg database of its own; the host provides the libraries.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --log=/dev/null --force-not-root --force-depends --force-script-chrootless "$@"; }
dpkg_root -i "$deb" >"$work/dpkg" 2>&1 || fail "dpkg -i: $(cat "$work/dpkg")"
"$root/usr/bin/QX70Firm200" --version || fail "QX70Firm200 --version in the scratch root ended with $?"
"$root/usr/bin/qx70ctl" --help >/dev/null || fail "qx70ctl --help in the scratch root ended with $?"
dpkg_root -r qx70-installer >"$work/dpkg" 2>&1 || fail "dpkg -r: $(cat "$work/dpkg")"
left=$(find "$root" -path "$root/var" -prune -o -type f -print)
[ -z "$left" ] || fail "left behind after removal: $left"
echo "package installs, runs and removes cleanly"
