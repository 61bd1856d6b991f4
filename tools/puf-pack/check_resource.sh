#!/bin/sh
# check_resource.sh PUF_PACK RESOURCE MODEL_CODE VERSION WORK_DIR
# Unpacks and verifies a scrambled firmware resource, checks the header against the build's model
# code and version, and packs the image again to the identical resource.
set -eu
pack=$1 resource=$2 model=$3 version=$4
# A folder of this run's own under WORK_DIR: copies of the suite may run at the same time.
mkdir -p "$5"
work=$(mktemp -d "$5/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$pack" unpack "$resource" "$work/image.bin"
"$pack" info "$resource" > "$work/info.txt"
cat "$work/info.txt"
grep -q "^  model code: *$model " "$work/info.txt" || { echo "model code is not $model"; exit 1; }
grep -q "^  version: *$version " "$work/info.txt" || { echo "version is not $version"; exit 1; }
"$pack" pack "$work/image.bin" "$work/repacked.puf"
cmp "$resource" "$work/repacked.puf"
echo "embedded resource verified"
