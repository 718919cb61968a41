# A 1 MiB image downloaded through the guest's kernel, and uploaded again once the printer is back
# in DFU mode (its application, which the image became, detaches), reads back identical.
. "$KESTRUN_LIB"
pid_on_bus() { for d in $(printer_nodes); do cat "$d/idProduct"; done; }
wait_for '[ "$(pid_on_bus)" = 0304 ]' 30 || fail "no printer in DFU mode on the guest's bus"
head -c 1048576 /dev/urandom > /tmp/image.bin
start=$(date +%s%N)
timeout 120 "$BIN/kestrun-dfu" --no-suffix-ok --yes download /tmp/image.bin; rc=$?
say "download exit $rc in $(( ($(date +%s%N) - start) / 1000000 )) ms"
[ $rc = 0 ] || fail "download exit $rc"
wait_for '[ "$(pid_on_bus)" = 0308 ]' 30 || fail "the new application did not start ($(pid_on_bus))"
timeout 60 "$BIN/kestrun-dfu" detach 1000 reset wait > /tmp/detach.log 2>&1 || { cat /tmp/detach.log; fail "detach, reset"; }
wait_for '[ "$(pid_on_bus)" = 0304 ]' 30 || fail "the printer did not come back in DFU mode ($(pid_on_bus))"
start=$(date +%s%N)
timeout 120 "$BIN/kestrun-dfu" upload /tmp/upload.bin; rc=$?
say "upload exit $rc in $(( ($(date +%s%N) - start) / 1000000 )) ms"
[ $rc = 0 ] || fail "upload exit $rc"
cmp /tmp/image.bin /tmp/upload.bin || fail "the upload differs from the image ($(stat -c %s /tmp/upload.bin) bytes)"
say "read back identical"
