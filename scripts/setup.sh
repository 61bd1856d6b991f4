#!/usr/bin/env bash
# Installs the Debian packages that building and testing the installer need. Runs apt-get as root,
# or through sudo when not root; installs nothing when every package is already there.
set -euo pipefail
# Tests that run as root run the installer as this normal user too (not in group lp), as a
# desktop user would run it.
if [ "$(id -u)" -eq 0 ] && ! getent passwd qx70-tester >/dev/null; then
  # Another set-up running at the same time may have made it meanwhile.
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin qx70-tester 2>/dev/null ||
    getent passwd qx70-tester >/dev/null
fi
packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev
  snmpd snmp
  libusb-1.0-0-dev libcups2-dev cups umockdev libumockdev-dev
  fonts-noto-cjk qt6-translations-l10n libxcb1-dev xvfb locales
  openbox xdotool
  faketime time
  dpkg-dev lintian mandoc
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "setup: installing ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
