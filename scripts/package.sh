#!/usr/bin/env bash
# Builds the Debian package qx70-installer_<version>-1_<arch>.deb from a build folder: the
# programs, the controller library, manual pages, bash completion, the udev rule and the PPD, as
# `cmake --install` lays them out under /usr, with the Debian packages the programs load as its
# dependencies (dpkg-shlibdeps).
#
#   scripts/package.sh [--build-dir DIR] [--output DIR]
#
# Without --build-dir it configures and builds build-deb/ (prefix /usr, no tests, no benchmarks).
# The package lands in --output (default: the build folder). Needs dpkg-dev and fakeroot.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build_dir= output_dir=
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --output) output_dir=$2; shift 2 ;;
    -h|--help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "package.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$build_dir" ]; then
  build_dir=build-deb
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DQX70_BUILD_TESTS=OFF -DQX70_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build_dir" --parallel
fi
build_dir=$(cd "$build_dir" && pwd)
output_dir=${output_dir:-$build_dir}
mkdir -p "$output_dir"
output_dir=$(cd "$output_dir" && pwd)

package=qx70-installer
upstream=$(cat "$build_dir/qx70-version")
version=$upstream-1
arch=$(dpkg --print-architecture)
maintainer=${QX70_MAINTAINER:-"QX-70 Installer Maintainers <qx70-installer@vantor.example>"}
# Reproducible dates: the last commit's, when there is one.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}

work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
root=$work/root
DESTDIR=$root cmake --install "$build_dir" --prefix /usr >/dev/null
doc=$root/usr/share/doc/$package

# Debian's layout of the documentation: changelogs and manual pages compressed, a copyright file.
mv "$doc/CHANGELOG.md" "$doc/changelog"
cat >"$work/changelog.Debian" <<CHANGES
$package ($version) unstable; urgency=medium

  * Package of the QX-70 firmware installer $upstream.

 -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
CHANGES
mv "$work/changelog.Debian" "$doc/changelog.Debian"
cat >"$doc/copyright" <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: qx70-installer

Files: *
Copyright: $(date -u -d "@$SOURCE_DATE_EPOCH" +%Y) Vantor
License: proprietary
 The QX-70 firmware installer, its controller library and their tools are made by
 Vantor for the owners of Vantor QX-70 printers. All rights reserved.
COPYRIGHT
gzip -9n "$doc/changelog" "$doc/changelog.Debian"
[ "$(stat -c %s "$doc/README.md")" -gt 4096 ] && gzip -9n "$doc/README.md"
find "$root/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +

# Programs and libraries stripped as dh_strip does; modes as Debian expects.
mapfile -t elf_files < <(find "$root" -type f -exec sh -c 'head -c 4 "$1" | grep -q "^.ELF"' _ {} \; -print)
for file in "${elf_files[@]}"; do
  case $file in
    *.so|*.so.*) strip --strip-unneeded --remove-section=.comment --remove-section=.note "$file" ;;
    *) strip --remove-section=.comment --remove-section=.note "$file" ;;
  esac
done
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
for file in "${elf_files[@]}"; do
  case $file in *.so|*.so.*) ;; *) chmod 0755 "$file" ;; esac
done
find "$root/usr/bin" -type f -exec chmod 0755 {} +

# Dependencies: the Debian packages whose libraries the programs and the library load.
mkdir -p "$work/src/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/src/debian/control"
# The installer loads two more only when it needs them, which its own ELF file does not name: its
# window module (carried inside it; Qt, X11) and libcups (the print client of its spooler).
late_files=()
if [ -f "$build_dir/qx70-window.so" ]; then
  cp "$build_dir/qx70-window.so" "$work/src/qx70-window.so"
  late_files+=("$work/src/qx70-window.so")
fi
depends=$(cd "$work/src" && dpkg-shlibdeps -O -e"${elf_files[@]}" "${late_files[@]/#/-e}" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
case ", $depends," in *", libcups2"[\ ,]*) ;; *) depends="$depends, libcups2" ;; esac

mkdir -p "$root/DEBIAN"
installed_size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends
Recommends: cups
Section: utils
Priority: optional
Description: firmware installer for the Vantor QX-70 printer
 QX70Firm200 updates the firmware of a Vantor QX-70 wide-format printer
 (Nimbleset Series) to version 2.00, over the network or USB, with a window
 or unattended for scripts and the RIP application. The package also holds
 qx70ctl, a tool over the printer's controller library (status, reports,
 history, settings backup), puf-pack, the firmware image packer, and what a
 desktop needs for a USB printer: the udev rule, the PPD and the queue command.
CONTROL
(cd "$root" && find usr -type f -exec md5sum {} + | sort -k2 >DEBIAN/md5sums)
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

deb=$output_dir/${package}_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
