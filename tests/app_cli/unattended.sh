#!/usr/bin/env bash
# unattended.sh CASE INSTALLER: unattended runs that need no printer, each in a world of its own
# (runtime folder, settings, an empty RIP registry) and without a display.
set -u
case_name=$1 installer=$2
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime" "$work/registry"
: >"$work/settings.conf"
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LANG=C XDG_RUNTIME_DIR="$work/runtime" \
    QX70_SETTINGS="$work/settings.conf" QX70_REGISTRY_ROOT="$work/registry" "$installer" "$@"
}
fail() { echo "FAIL ($case_name): $*"; echo "--- stdout"; cat "$work/stdout" 2>/dev/null; echo "--- stderr"; cat "$work/stderr" 2>/dev/null; exit 1; }
expect() {  # CODE MESSAGE_ID LINE: the exit code, the JSON outcome's message and a line on stderr
  [ "$code" -eq "$1" ] || fail "exit code $code, expected $1"
  grep -q "\"exitCode\":$1,.*\"messageId\":$2," "$work/stdout" || fail "JSON outcome"
  [ "$(wc -l <"$work/stdout")" -eq 1 ] || fail "not one JSON line"
  grep -qxF "$3" "$work/stderr" || fail "no line: $3"
}

case $case_name in
  no_address)
    # Nothing to install onto: the first entry is the empty address control (network build) or
    # "Automatic Detection" finding nothing (USB build); the run ends as Cancel would, with the
    # message the window would show.
    run --unattended --json >"$work/stdout" 2>"$work/stderr"; code=$?
    if grep -q '"exitCode":1,.*"messageId":162,' "$work/stdout"; then
      expect 1 162 "QX70Firm200: warning: Cannot find a printer. Connect USB cable with PC and printer or turn on main power switch."
    else
      expect 1 161 "QX70Firm200: warning: Cannot find a printer. Fill in IP address again or turn on main power switch."
    fi
    # --json alone is no command line either: the window run needs a display here (5), not 3.
    run --json >"$work/stdout" 2>"$work/stderr"; code=$?
    [ "$code" -eq 5 ] || fail "--json without a display: exit code $code, expected 5"
    ;;
  closed_pipes)
    # Standard output and error go to a pipe whose reader has gone before the run writes: the
    # writes fail and the exit code stays the outcome's (no SIGPIPE status 141).
    mkfifo "$work/pipe"
    exec 4<>"$work/pipe"   # a reader, so that the writer's open does not wait
    exec 5>"$work/pipe"
    exec 4<&-              # the only reader closes
    run --unattended --json >&5 2>&5; code=$?
    exec 5>&-
    [ "$code" -eq 1 ] || fail "exit code $code with closed pipes, expected 1"
    ;;
  planted_lock)
    # A lock that cannot be had safely says why and ends with 5, never "still executing" (2).
    check_planted() {  # WHAT CAUSE: runs with the world as planted
      run --unattended -i 127.0.0.1 >"$work/stdout" 2>"$work/stderr"; code=$?
      [ "$code" -eq 5 ] || fail "$1: exit code $code, expected 5"
      grep -qF "$2" "$work/stderr" || fail "$1: the cause ($2) is not named"
      grep -q "still executing" "$work/stderr" && fail "$1: reads as another installer running"
      return 0
    }
    lock="$work/runtime/Vantor Firmware Installer.lock"
    ln -s /etc/passwd "$lock"
    check_planted "a link as lock file" "is a symbolic link"
    rm "$lock"; mkfifo "$lock"
    check_planted "a FIFO as lock file" "is not a regular file"
    rm "$lock"
    rmdir "$work/runtime"; : >"$work/runtime"
    check_planted "a file as runtime folder" "XDG_RUNTIME_DIR $work/runtime is not a folder"
    rm "$work/runtime"
    check_planted "a missing runtime folder" "XDG_RUNTIME_DIR $work/runtime: No such file or directory"
    ;;
  no_window_library)
    # An unattended run loads no window library (Qt, X11, xcb, EGL, GL, ICU), and the network
    # build, which never prints, no print client (libcups, and D-Bus under it) either: the
    # loader's own log says so. (The controller library of the DLL_USB build links libcups.)
    LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/ld" run --unattended --json >"$work/stdout" 2>"$work/stderr"; code=$?
    [ "$code" -eq 1 ] || fail "exit code $code, expected 1"
    window_libraries='lib(Qt6|X11|xcb|EGL|GL|OpenGL|icu)[^/ ]*\.so'
    loaded=$(cat "$work"/ld.* | grep -oE "(find|calling init): [^ ]+" | sort -u)
    printf '%s\n' "$loaded" | grep -qE "$window_libraries" && fail "window libraries loaded: $loaded"
    if [[ "$installer" == */variants/ethernet* ]]; then
      printf '%s\n' "$loaded" | grep -qE 'lib(cups|dbus)' && fail "the print client loaded: $loaded"
    fi
    # On a machine without Qt's and CUPS's libraries (each of them an empty file, in a mount
    # namespace of this test's own): the unattended run works alike, and a window run says that
    # no window can be shown, as without a display.
    hide='for f in /usr/lib/*/libQt6*.so.* /usr/lib/*/libcups.so.*; do mount --bind /dev/null "$(readlink -f "$f")" || exit 99; done; exec "$@"'
    if ! unshare --user --map-root-user --mount sh -c "$hide" sh true 2>/dev/null; then
      echo "PASS ($case_name; the run without Qt's libraries skipped: no user and mount namespaces here)"; exit 0
    fi
    run_hidden() { unshare --user --map-root-user --mount sh -c "$hide" sh env -u DISPLAY -u WAYLAND_DISPLAY \
      -u QT_QPA_PLATFORM LANG=C XDG_RUNTIME_DIR="$work/runtime" QX70_SETTINGS="$work/settings.conf" \
      QX70_REGISTRY_ROOT="$work/registry" "$installer" "$@"; }
    run_hidden --unattended --json >"$work/stdout" 2>"$work/stderr"; code=$?
    [ "$code" -eq 1 ] || fail "without Qt's libraries: exit code $code, expected 1"
    QT_QPA_PLATFORM=offscreen run_hidden --json >"$work/stdout" 2>"$work/stderr"; code=$?
    [ "$code" -eq 5 ] || fail "a window run without Qt's libraries: exit code $code, expected 5"
    grep -q "no window can be shown (.*libQt6.*); run with --unattended" "$work/stderr" || fail "a window run without Qt's libraries does not say why"
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
echo "PASS ($case_name)"
