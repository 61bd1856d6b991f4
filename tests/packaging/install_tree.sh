#!/usr/bin/env bash
# install_tree.sh BUILD: installs the build into a prefix of its own and checks that each program
# runs from there alone: no run path into the build folder, qx70ctl finds the installed
# controller library, --version and --help end with 0; the manual pages pass mandoc's lint.
set -u
build=$1
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install: $(cat "$work/install.log")"
for file in bin/QX70Firm200 bin/qx70ctl bin/puf-pack share/man/man1/QX70Firm200.1 share/man/man1/qx70ctl.1 \
            share/man/man1/puf-pack.1 share/bash-completion/completions/qx70ctl share/doc/qx70-installer/README.md \
            share/doc/qx70-installer/CHANGELOG.md libexec/qx70-installer/variants/ethernet1/QX70Firm200; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
[ -n "$(find "$prefix" -name libQX70Controller.so)" ] || fail "the controller library is not installed"
find "$prefix" -name 'qx70-*-sim' | grep -q . && fail "a simulator was installed without its component"
# Nothing installed may look into the build folder for its libraries.
while IFS= read -r file; do
  if readelf -d "$file" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$file has a run path into the build folder"
  fi
done < <(find "$prefix" -type f \( -perm -u+x -o -name '*.so' \))
# Run from elsewhere, with nothing of the build in the environment.
cd "$work"
run() { env -i PATH=/usr/bin:/bin HOME="$work" "$@"; }
run "$prefix/bin/QX70Firm200" --version >"$work/out" || fail "QX70Firm200 --version ended with $?"
grep -q '^QX70Firm200 ' "$work/out" || fail "QX70Firm200 --version: $(cat "$work/out")"
run "$prefix/libexec/qx70-installer/variants/ethernet1/QX70Firm200" --version | grep -qx 'connection kind: Ethernet1' ||
  fail "the Ethernet1 kind does not say so"
run "$prefix/bin/qx70ctl" --help >/dev/null || fail "qx70ctl --help ended with $?"
run "$prefix/bin/puf-pack" --version >/dev/null || fail "puf-pack --version ended with $?"
# The installed qx70ctl loads the installed library: without a simulator it says there is none.
run QX70_SIM_PREFIX="qx70-install-tree-$$" "$prefix/bin/qx70ctl" --simulator id 2>"$work/err"
grep -q 'no printer on the USB simulator' "$work/err" || fail "qx70ctl did not load its library: $(cat "$work/err")"
# mandoc's lint, at every level; a page that another page names is found once installed.
MANPATH=$prefix/share/man mandoc -T lint "$prefix"/share/man/man1/*.1 2>&1 | grep -v 'referenced manual not found' >"$work/lint"
[ -s "$work/lint" ] && fail "mandoc -T lint: $(cat "$work/lint")"
bash -n "$prefix"/share/bash-completion/completions/* || fail "a bash completion does not parse"
echo "install tree as expected"
