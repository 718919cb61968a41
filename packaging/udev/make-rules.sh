#!/bin/sh
# Writes the udev rules that give the user at the seat access to the printers KESTRUN takes:
# every device with a DFU-class interface, and the vendor ids of [Usb] PrinterVendorIds.
#   make-rules.sh [kestrun.conf [OUTPUT]]     (default: /etc/kestrun/kestrun.conf, standard output)
set -eu
conf=${1:-/etc/kestrun/kestrun.conf}
if [ $# -ge 2 ]; then exec > "$2"; fi
[ -r "$conf" ] || { echo "make-rules.sh: cannot read $conf" >&2; exit 1; }

ids=$(awk -F= '
  /^[ \t]*\[/ { section = $0; gsub(/[][ \t]/, "", section); next }
  section == "Usb" && $1 ~ /^[ \t]*PrinterVendorIds[ \t]*$/ { print $2 }' "$conf" | tr ',;' '  ')

cat <<'HEAD'
# KESTRUN: access to USB ticket printers for the user logged in at the seat (uaccess).
# Written by packaging/udev/make-rules.sh from the installation settings; see docs/real-devices.md.
ACTION=="remove", GOTO="kestrun_end"
SUBSYSTEM!="usb", GOTO="kestrun_end"
ENV{DEVTYPE}!="usb_device", GOTO="kestrun_end"

# Any device with a DFU-class interface (class fe, subclass 01), in run time or in DFU mode.
ENV{ID_USB_INTERFACES}=="*:fe01??:*", TAG+="uaccess"

# The printers' vendor ids ([Usb] PrinterVendorIds of kestrun.conf).
HEAD
for id in $ids; do
  hex=$(printf '%s' "$id" | sed 's/^0[xX]//' | tr 'A-F' 'a-f')
  case $hex in
    [0-9a-f]|[0-9a-f][0-9a-f]|[0-9a-f][0-9a-f][0-9a-f]|[0-9a-f][0-9a-f][0-9a-f][0-9a-f]) ;;
    *) echo "make-rules.sh: \"$id\" is not a USB vendor id" >&2; exit 1 ;;
  esac
  printf 'ATTR{idVendor}=="%04x", TAG+="uaccess"\n' "0x$hex"
done
printf '\nLABEL="kestrun_end"\n'
