# A printer that drops off the bus mid-download (the usbredir device disconnects at block 100):
# the download fails with its message, at once; put back, the printer takes the image.
. "$KESTRUN_LIB"
wait_for '[ -n "$(printer_nodes)" ]' 30 || fail "no printer on the guest's bus"
head -c 1048576 /dev/urandom > /tmp/image.bin
start=$(date +%s)
timeout 120 "$BIN/kestrun-dfu" --no-suffix-ok --yes download /tmp/image.bin > /tmp/first.log 2>&1; rc=$?
cat /tmp/first.log
say "first download exit $rc after $(( $(date +%s) - start )) s"
[ $rc = 124 ] && fail "the download hung"
[ $rc = 1 ] || fail "the download of a printer that left did not fail (exit $rc)"
grep -q "text: ok" /tmp/first.log && fail "the download says ok"
wait_for '[ -z "$(printer_nodes)" ]' 30 || fail "the printer is still on the guest's bus"
host_command replug 1
wait_for '[ -n "$(printer_nodes)" ]' 30 || fail "the printer did not come back"
timeout 120 "$BIN/kestrun-dfu" --no-suffix-ok --yes download /tmp/image.bin > /tmp/second.log 2>&1; rc=$?
tail -n 8 /tmp/second.log
[ $rc = 0 ] || fail "the download after the replug exit $rc"
say "failed when pulled, upgraded when put back"
