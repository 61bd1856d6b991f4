#!/bin/sh
# planted_files.sh PUF_PACK
# puf-pack against planted and unusual files: a link planted at the old temporary name is neither
# followed nor replaced, inputs that are not regular files (FIFO, devices, a folder) and inputs
# above the size limit are refused at once with a message, and no temporary file is left behind.
set -u
pack=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# Every run is bounded in time and memory: a hang or an attempt to read a device or a huge file
# into memory fails the case instead of the machine.
# Under ASan, whose shadow memory no such limit can hold, only the time bound does.
limit_memory() { ldd "$pack" 2>/dev/null | grep -q libasan || ulimit -v 1048576; }
run() { (limit_memory; exec timeout 10 "$pack" "$@") >"$work/out" 2>"$work/err"; }

"$pack" sample "$work/plain.bin" --size 4096 || fail "cannot make a sample image"

# A link planted where the temporary output used to go, pointing at a file of the victim's.
echo "victim's data" >"$work/victim"
ln -s "$work/victim" "$work/out.puf.partial"
umask 022
run pack "$work/plain.bin" "$work/out.puf" || fail "pack with a planted link: $(cat "$work/err")"
[ "$(cat "$work/victim")" = "victim's data" ] || fail "the planted link was written through"
[ -L "$work/out.puf.partial" ] || fail "the planted link was moved"
[ -f "$work/out.puf" ] && [ ! -L "$work/out.puf" ] || fail "the output is not a regular file"
[ "$(stat -c %a "$work/out.puf")" = 644 ] || fail "output mode $(stat -c %a "$work/out.puf"), expected 644"
run unpack "$work/out.puf" "$work/back.bin" && cmp -s "$work/plain.bin" "$work/back.bin" || fail "round trip"
# An existing output that is a link is replaced by the file, its target left alone.
ln -s "$work/victim" "$work/linked.puf"
run pack "$work/plain.bin" "$work/linked.puf" || fail "pack over a link: $(cat "$work/err")"
[ ! -L "$work/linked.puf" ] && [ "$(cat "$work/victim")" = "victim's data" ] || fail "wrote through the output link"

# Inputs that are not regular files, for each command that reads one.
mkfifo "$work/fifo"
truncate -s 4G "$work/sparse.bin"
refused() {  # WHAT TEXT COMMAND...
  what=$1 text=$2; shift 2
  run "$@"; code=$?
  [ "$code" -eq 1 ] || fail "$what: exit code $code, expected 1 ($(cat "$work/err"))"
  grep -qF "$text" "$work/err" || fail "$what: message \"$(cat "$work/err")\" does not say \"$text\""
}
for command in "info" "pack" "unpack"; do
  case $command in info) out= ;; *) out=$work/never.out ;; esac
  refused "$command of a FIFO" "fifo: is not a regular file" $command "$work/fifo" $out
  refused "$command of /dev/urandom" "/dev/urandom: is not a regular file" $command /dev/urandom $out
  refused "$command of a folder" "is a folder, not a file" $command "$work" $out
  refused "$command of a 4 GiB sparse file" "4294967296 bytes are more than puf-pack takes (at most 268435456)" \
    $command "$work/sparse.bin" $out
done
refused "--format of a FIFO" "fifo: is not a regular file" --format "$work/fifo" info "$work/out.puf"
refused "--format of /dev/zero" "/dev/zero: is not a regular file" --format /dev/zero info "$work/out.puf"
[ ! -e "$work/never.out" ] || fail "a refused run wrote its output"

# An output that cannot be written leaves nothing behind.
mkdir "$work/folder.puf"
refused "pack onto a folder" "folder.puf: cannot write" pack "$work/plain.bin" "$work/folder.puf"
leftover=$(find "$work" -name '.*.??????' | head -1)
[ -z "$leftover" ] || fail "a temporary file was left: $leftover"
echo "PASS"
