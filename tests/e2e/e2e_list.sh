#!/usr/bin/env bash
# e2e_list.sh ADDRESS INSTALLER SIMULATOR: --list against the simulated printer on ADDRESS, found
# through the RIP application's device list beside an entry where no printer answers: the one
# printer is listed with its model and version and nothing is sent to it beyond identification.
set -u
address=$1 installer=$2 simulator=$3
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL (list): $*"; echo "--- stdout"; cat "$work/stdout" 2>/dev/null; echo "--- stderr"; cat "$work/stderr" 2>/dev/null; echo "--- printer log"; cat "$work/sim.log" 2>/dev/null; exit 1; }

export QX70_SETTINGS=$work/settings.conf
: >"$QX70_SETTINGS"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The RIP application's install path and its device list: the printer, and an address nobody has.
export QX70_REGISTRY_ROOT=$work/registry
key="$QX70_REGISTRY_ROOT/HKEY_LOCAL_MACHINE/SOFTWARE/Vantor/Prismaflow/1.0/Installer"
mkdir -p "$key" "$work/rip/Prismaflow/Device"
printf '%s' "$work/rip" >"$key/InstallPath"
as_uchip() { IFS=. read -r a b c d <<<"$1"; echo $(( (d << 24) | (c << 16) | (b << 8) | a )); }
silent=${address%.*}.$(( ${address##*.} + 1 ))
cat >"$work/rip/Prismaflow/Device/DeviceInfo.xml" <<XML
<DeviceInfo><strNickName>Hall 2</strNickName><strLongModelName>QX-70</strLongModelName><ePortType>0</ePortType><uchIP>$(as_uchip "$address")</uchIP></DeviceInfo>
<DeviceInfo><strNickName>Gone</strNickName><strLongModelName>QX-70</strLongModelName><ePortType>0</ePortType><uchIP>$(as_uchip "$silent")</uchIP></DeviceInfo>
XML

"$simulator" --address "$address" --log "$work/sim.log" --ready-file "$work/ready" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/ready" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    sim_pid=
    if grep -qi "root\|permission" "$work/sim.err"; then echo "SKIP: $(cat "$work/sim.err")"; exit 77; fi
    fail "the simulated printer did not start: $(cat "$work/sim.err")"
  fi
  sleep 0.1
done
[ -s "$work/ready" ] || fail "the simulated printer is not ready"

run() { env -u DISPLAY -u WAYLAND_DISPLAY LANG=C "$installer" "$@" >"$work/stdout" 2>"$work/stderr"; }
run --list --json; code=$?
[ "$code" -eq 0 ] || fail "--list --json ended with $code"
expected="{\"connectionKind\":\"Ethernet1\",\"printers\":[{\"nickName\":\"Hall 2\",\"address\":\"$address\",\"usbPort\":null,\"queue\":null,\"device\":null,\"serial\":null,\"model\":\"QX-70\",\"version\":\"1.50\",\"accepted\":true,\"update\":true}]}"
[ "$(cat "$work/stdout")" = "$expected" ] || fail "--list --json printed other than: $expected"
run --list; code=$?
[ "$code" -eq 0 ] || fail "--list ended with $code"
[ "$(cat "$work/stdout")" = "$address \"Hall 2\"  QX-70  firmware 1.50  would install 2.00" ] || fail "--list line"
grep -v "listening on" "$work/sim.log" | grep -q "lpr job\|boot\|image" && fail "the printer was sent more than its identification"
# With the printer gone, nothing is found: 1 and a line that says so.
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null; sim_pid=
run --list --json; code=$?
[ "$code" -eq 1 ] || fail "--list without a printer ended with $code"
grep -q '"printers":\[\]' "$work/stdout" || fail "--list without a printer"
grep -q "no printer of this installer's models found" "$work/stderr" || fail "no line on standard error"
echo "--list as expected"
