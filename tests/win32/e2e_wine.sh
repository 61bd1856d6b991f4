#!/usr/bin/env bash
# e2e_wine.sh CASE INSTALLER_WRAPPER SIMULATOR PUF_PACK FIRMWARE_RESOURCE E2E_SCRIPT [TEST_NET]
# One unattended installation of the Windows installer (INSTALLER_WRAPPER starts it under Wine)
# onto the Linux simulated printer, checked by the Linux end-to-end script E2E_SCRIPT. The printer
# gets a loopback address of its own: from TEST_NET (qx70-test-net of the Linux build) when given,
# else a random one in 127.64.0.0/10, tried again when it is taken.
set -u
case_name=$1 installer=$2 simulator=$3 puf_pack=$4 resource=$5 script=$6 test_net=${7:-}
for f in "$simulator" "$puf_pack"; do
  [ -x "$f" ] || { echo "SKIP: $f is missing (build the Linux tree: scripts/build.sh)"; exit 77; }
done
if [ -n "$test_net" ] && [ -x "$test_net" ]; then
  exec "$test_net" "$script" "$case_name" @NET@.1 "$installer" "$simulator" "$puf_pack" "$resource"
fi
for _ in 1 2 3; do
  address=127.$((64 + RANDOM % 64)).$((RANDOM % 256)).1
  out=$("$script" "$case_name" "$address" "$installer" "$simulator" "$puf_pack" "$resource" 2>&1)
  code=$?
  if [ "$code" -ne 0 ] && grep -qi "address already in use" <<<"$out"; then
    continue
  fi
  echo "$out"
  exit "$code"
done
echo "$out"
exit 1
