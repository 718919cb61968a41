# udev in the guest applies the project's rules: a DFU printer (of a vendor the settings do not
# name, so only the DFU-interface rule can match) carries the uaccess tag. An ordinary user
# without access gets the permission message and nothing crashes; a group rule that grants the
# user access makes the same command work.
. "$KESTRUN_LIB"
wait_for '[ -n "$(printer_nodes)" ]' 30 || fail "no printer on the guest's bus"
dev=$(printer_nodes | head -n 1)
node=/dev/bus/usb/$(printf %03d "$(cat "$dev/busnum")")/$(printf %03d "$(cat "$dev/devnum")")
info=$(udevadm info "$node")
echo "$info" | grep -E "ID_USB_INTERFACES|TAGS|DEVNAME"
echo "$info" | grep -q "^E: TAGS=.*:uaccess:" || fail "no uaccess tag on $node"
ls -l "$node"

user() { setpriv --reuid=65534 --regid=65534 "$@" env HOME=/tmp/home "$BIN/kestrun-dfu" list; }
out=$(user --clear-groups 2>&1); rc=$?
echo "$out"
say "without access: exit $rc"
[ $rc -lt 128 ] || fail "kestrun-dfu crashed (exit $rc)"
vid=$(cat "$dev/idVendor"); pid=$(cat "$dev/idProduct")
expected="USB device $vid:$pid (bus $(printf %03d "$(cat "$dev/busnum")") device $(printf %03d "$(cat "$dev/devnum")")) is a printer but cannot be opened: permission denied. Install the udev rules 70-kestrun.rules (packaging/udev, see docs/real-devices.md) and plug the printer in again."
echo "$out" | grep -qF "$expected" || fail "the permission message is not there"
echo "$out" | grep -q "pid: 0x$pid" && fail "listed without access"

echo 'SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="'"$vid"'", GROUP="100", MODE="0660"' \
    > /run/udev/rules.d/71-test-group.rules
udevadm control --reload
udevadm trigger --action=add --subsystem-match=usb
udevadm settle --timeout=30
ls -l "$node"
out=$(user --groups=100 2>&1); rc=$?
echo "$out"
[ $rc = 0 ] || fail "kestrun-dfu list with the group rule exit $rc"
echo "$out" | grep -q "pid: 0x$pid" || fail "not listed with the group rule"
echo "$out" | grep -q "cannot be opened" && fail "still the permission message"
say "rules applied, message without access, listed with it"
