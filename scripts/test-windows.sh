#!/usr/bin/env bash
# Builds the Windows installer with mingw-w64 into build-win/ and runs its tests under Wine:
# the Win32 platform layer, the resources, the single-instance mutex, whole unattended
# installations onto the Linux simulated printer, and the native dialog on a private Xvfb display
# (screenshots in build-win/screenshots/), and whole installations under Wine inside the emulated
# USB world. Builds the Linux tree first when the programs it needs from it are missing. Extra
# arguments go to CTest (e.g. -R e2e). --build-only: installs what is missing and builds, runs
# nothing (scripts/main-job.sh --windows).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_only=no
if [ "${1:-}" = --build-only ]; then
  build_only=yes
  shift
fi

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 fonts-wine
          xvfb fonts-noto-cjk fontconfig googletest cmake ninja-build python3 libcups2 cups cups-client)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "test-windows: installing ${missing[*]}" >&2
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Linux build's simulated printers, puf-pack (the Windows build runs puf-pack at build time) and
# the Windows printer's port command of the USB cases.
host=${QX70_HOST_BUILD_DIR:-$root/build}
host_programs=(qx70-printer-sim qx70-usb-sim puf-pack tests/qx70-test-usb-port)
host_missing=()
for program in "${host_programs[@]}"; do
  [ -x "$host/$program" ] || host_missing+=("$program")
done
if [ ${#host_missing[@]} -gt 0 ]; then
  [ "$host" = "$root/build" ] || { echo "test-windows: $host lacks ${host_missing[*]}" >&2; exit 1; }
  scripts/setup.sh
  scripts/build.sh
fi

cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DQX70_HOST_BUILD_DIR="$host" -DQX70_HOST_PUF_PACK="$host/puf-pack" >/dev/null
cmake --build build-win --parallel "${QX70_BUILD_JOBS:-4}"
[ "$build_only" = no ] || exit 0

# A session for the tests: a private X display, and one private Wine prefix with one Wine server
# kept running for it, so that each program starts in a tenth of a second instead of seconds. The
# prefix's desktop is made on the display when the session starts (a desktop made without one
# stays without); the prefix's own services are started here, with their output away from
# CTest's pipes (a service holding a pipe open would stall it).
export WINEPREFIX=$root/build-win/wineprefix WINEDEBUG=-all
work=$(mktemp -d)
# Each Wine server makes its folder below TMPDIR (wine-XXXXXX) and leaves it: the session's go
# with the session's folder.
export TMPDIR=$work
xvfb_pid=
stop_session() {
  wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  fi
  xvfb_pid=
  return 0
}
cleanup() {
  stop_session
  rm -rf "$work"
}
trap cleanup EXIT
start_session() {
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "test-windows: Xvfb did not start: $(cat "$work/xvfb.err")" >&2; exit 1; }
  export DISPLAY=:$(cat "$work/display")
  wineserver -p || true
  wineboot -i >/dev/null 2>&1 </dev/null || true
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
}

mkdir -p "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # A new prefix: made, and set up as the dialog tests need its desktop (tests/win32/
  # prepare_prefix.sh), in a session of its own. Its first session's desktop does not serve the
  # dialogs: the tests run in the next one.
  start_session
  tests/win32/prepare_prefix.sh wine </dev/null
  stop_session
fi
start_session

warm_up() {
  # The prefix's desktop is made by the first program that opens a window: one program does it
  # before the tests start many at once.
  build-win/wine-run build-win/tests/win32_blocking_work_test.exe >/dev/null 2>&1 </dev/null || true
}
warm_up

# Now and then Wine fails to start a program at all (it ends at once with no output, before any
# test code runs): such a start is tried again, up to three times. And the first session of a new
# machine's Wine may give the dialogs no usable desktop (error 1400): what failed is run once more
# in a new session. A test that fails on its own merits fails every time.
run_tests() {
  (cd build-win && ctest --output-on-failure --parallel "${QX70_TEST_JOBS:-4}" --repeat until-pass:3 "$@")
}
if ! run_tests "$@"; then
  echo "test-windows: running what failed once more, in a new Wine session" >&2
  stop_session
  start_session
  warm_up
  run_tests --rerun-failed
fi
