#!/usr/bin/env bash
# udev_rule_check.sh RULE_FILE PORT_SOURCE
# The shipped udev rule gives access to exactly the printers the USB port drives (the vendor and
# product ids of its device instance id prefixes), on both of their nodes: the USB device node
# and the printer driver's node.
set -u
rule=$1 source=$2
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$rule" ] || fail "no rule file $rule"
# vendor:product, in lower case
port_ids=$(grep -o 'VID_[0-9A-Fa-f]\{4\}&PID_[0-9A-Fa-f]\{4\}' "$source" | sed 's/VID_\(....\)&PID_\(....\)/\1:\2/' |
  tr 'A-F' 'a-f' | sort -u)
[ -n "$port_ids" ] || fail "no device ids in $source"
for subsystem in usb usbmisc; do
  line=$(grep -v '^#' "$rule" | grep "SUBSYSTEM==\"$subsystem\"")
  [ "$(wc -l <<<"$line")" -eq 1 ] || fail "not one rule for subsystem $subsystem"
  grep -qF 'TAG+="uaccess"' <<<"$line" || fail "the $subsystem rule does not tag the node for the seat's user"
  vendor=$(sed -n 's/.*ATTRS\{0,1\}{idVendor}=="\([^"]*\)".*/\1/p' <<<"$line")
  products=$(sed -n 's/.*ATTRS\{0,1\}{idProduct}=="\([^"]*\)".*/\1/p' <<<"$line")
  rule_ids=$(tr '|' '\n' <<<"$products" | sed "s/^/$vendor:/" | tr 'A-F' 'a-f' | sort -u)
  [ "$rule_ids" = "$port_ids" ] || \
    fail "the $subsystem rule names $(echo $rule_ids), the port drives $(echo $port_ids)"
done
echo "PASS: the rule covers $(echo $port_ids)"
