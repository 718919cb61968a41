# The kernel's printer driver: usblp binds the SPC face's printer-class interface; while
# kestrun-dfu runs (it takes the printers of the configured vendor, every interface) the interface
# is claimed away from usblp; once it has ended usblp has it again.
. "$KESTRUN_LIB"
wait_for '[ "$(printer_nodes | wc -l)" = 2 ]' 30 || fail "$(printer_nodes | wc -l) printers on the guest's bus, not 2"
spc=
for d in $(printer_nodes); do [ "$(cat "$d/idProduct")" = 0301 ] && spc=$(basename "$d"); done
[ -n "$spc" ] || fail "no SPC printer"
iface=/sys/bus/usb/devices/$spc:1.1
driver() { basename "$(readlink "$iface/driver" 2>/dev/null)" 2>/dev/null; }
echo "interface 1: class $(cat "$iface/bInterfaceClass"), driver $(driver)"
wait_for '[ "$(driver)" = usblp ]' 30 || fail "usblp did not bind the printer interface ($(driver))"
ls -l /dev/usb/lp* 2>&1
head -c 1048576 /dev/urandom > /tmp/image.bin
"$BIN/kestrun-dfu" --pid 0x0304 --no-suffix-ok --yes download /tmp/image.bin > /tmp/download.log 2>&1 &
tool=$!
wait_for '[ "$(driver)" = usbfs ]' 60 || { kill $tool; fail "the interface was not claimed from usblp ($(driver))"; }
say "while kestrun-dfu runs: $(driver)"
wait $tool; rc=$?
grep -E "text:|result:" /tmp/download.log
[ $rc = 0 ] || fail "download exit $rc"
wait_for '[ "$(driver)" = usblp ]' 30 || fail "usblp did not get the interface back ($(driver))"
say "after kestrun-dfu ended: $(driver)"
