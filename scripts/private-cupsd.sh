#!/usr/bin/env bash
# A private CUPS scheduler for tests and the main job, never the system's: its own configuration,
# spool, state and log folders under DIR, listening only on the Unix socket DIR/cups.sock.
#
#   private-cupsd.sh start DIR          starts it in the background (pid in DIR/cupsd.pid) and
#                                       waits until it answers; prints CUPS_SERVER=DIR/cups.sock
#   private-cupsd.sh add-queue DIR QUEUE DESCRIPTION DEVICE-URI
#                                       adds an enabled queue, accepting jobs, whose PPD names the
#                                       make and model "Vantor QX-70" and passes raw jobs through
#   private-cupsd.sh stop DIR           stops it and waits for it to end
#
# Run as root, the scheduler runs its backends as lp (a backend of mode 0744 or 0700 in
# DIR/lib/backend runs as root); DIR and its parents must then be open to lp for reading. Run as a
# normal user, everything runs as that user. Started inside an emulated USB world (UMOCKDEV_DIR
# set), its usb backend sees the emulated printers. QX70_CUPSD_LOG_LEVEL sets its LogLevel (warn).
set -euo pipefail

usage() {
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

command=${1:-}
dir=${2:-}
[ -n "$command" ] && [ -n "$dir" ] || usage
case "$dir" in /*) ;; *) dir=$(pwd)/$dir ;; esac
socket=$dir/cups.sock

start() {
  mkdir -p "$dir"/{etc,etc/ppd,spool,tmp,cache,state,log,lib/backend}
  chmod 0755 "$dir"
  # Backends that the scheduler runs must be root's and not writable by others: link nothing into
  # backend/ that a test may want to replace, copy the ones needed.
  for name in socket ipp lpd; do
    [ -e "$dir/lib/backend/$name" ] || ln -s "/usr/lib/cups/backend/$name" "$dir/lib/backend/$name"
  done
  # Inside an emulated USB world (UMOCKDEV_DIR set by its owner) the usb backend needs the
  # preload, which the scheduler never passes on: a wrapper sets it. Mode 0744: run as root when
  # the scheduler is root's, as the user otherwise.
  if [ -n "${UMOCKDEV_DIR:-}" ]; then
    # The system's usb backend may be run by root only (mode 0744): a scheduler of a normal user
    # runs its own copy.
    local backend=/usr/lib/cups/backend/usb
    if [ "$(id -u)" -ne 0 ]; then
      install -m 0755 "$backend" "$dir/lib/usb-backend"
      backend=$dir/lib/usb-backend
    fi
    cat >"$dir/lib/backend/usb" <<WRAPPER
#!/bin/sh
LD_PRELOAD=libumockdev-preload.so.0\${LD_PRELOAD:+:\$LD_PRELOAD} exec $backend "\$@"
WRAPPER
    chmod 0744 "$dir/lib/backend/usb"
  fi
  for sub in cgi-bin daemon filter monitor notifier driver; do
    [ -e "$dir/lib/$sub" ] || ln -s "/usr/lib/cups/$sub" "$dir/lib/$sub"
  done
  local user=lp group=lp
  if [ "$(id -u)" -ne 0 ]; then
    user=$(id -un)
    group=$(id -gn)
  fi
  cat >"$dir/etc/cups-files.conf" <<CONF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/tmp
CacheDir $dir/cache
StateDir $dir/state
ServerBin $dir/lib
DataDir /usr/share/cups
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
User $user
Group $group
SystemGroup root
FileDevice No
PassEnv UMOCKDEV_DIR
CONF
  cat >"$dir/etc/cupsd.conf" <<CONF
Listen $socket
LogLevel ${QX70_CUPSD_LOG_LEVEL:-warn}
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultAuthType None
DefaultEncryption Never
JobRetryLimit 0
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
    Allow all
  </Limit>
</Policy>
CONF
  # The project's PPD: make and model "Vantor QX-70", raw jobs passed through.
  cp "$(dirname "$0")/../assets/linux/vantor-qx70.ppd" "$dir/etc/vantor-qx70.ppd"
  rm -f "$socket"
  # The scheduler reads no client settings of the user; its environment is kept small.
  # The scheduler itself runs outside the emulation (no preload); UMOCKDEV_DIR is for its backends.
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin ${UMOCKDEV_DIR:+UMOCKDEV_DIR=$UMOCKDEV_DIR} \
    /usr/sbin/cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" \
    </dev/null >"$dir/log/cupsd.out" 2>&1 &
  local pid=$!
  echo "$pid" >"$dir/cupsd.pid"
  for _ in $(seq 200); do
    if [ -S "$socket" ] && [ "$(CUPS_SERVER=$socket LC_ALL=C lpstat -r 2>/dev/null)" = "scheduler is running" ]; then
      echo "CUPS_SERVER=$socket"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "private-cupsd: the scheduler did not start:" >&2
      cat "$dir/log/cupsd.out" "$dir/log/error_log" 2>/dev/null >&2 || true
      return 1
    fi
    sleep 0.05
  done
  echo "private-cupsd: the scheduler did not answer on $socket" >&2
  return 1
}

add_queue() {
  local queue=${3:-} description=${4:-} uri=${5:-}
  [ -n "$queue" ] && [ -n "$uri" ] || usage
  CUPS_SERVER=$socket lpadmin -p "$queue" -D "$description" -v "$uri" -P "$dir/etc/vantor-qx70.ppd" -E
}

stop() {
  [ -f "$dir/cupsd.pid" ] || return 0
  local pid
  pid=$(cat "$dir/cupsd.pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$dir/cupsd.pid"
}

case "$command" in
  start) start ;;
  add-queue) add_queue "$@" ;;
  stop) stop ;;
  *) usage ;;
esac
