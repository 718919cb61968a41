# A 1 MiB image downloaded through the guest's kernel and uploaded again reads back identical.
. "$KESTRUN_LIB"
wait_for '[ -n "$(printer_nodes)" ]' 30 || fail "no printer on the guest's bus"
head -c 1048576 /dev/urandom > /tmp/image.bin
start=$(date +%s.%N)
timeout 120 "$BIN/kestrun-dfu" --no-suffix-ok --yes download /tmp/image.bin; rc=$?
say "download exit $rc in $(echo "$(date +%s.%N) - $start" | bc 2>/dev/null || echo ?) s"
[ $rc = 0 ] || fail "download exit $rc"
timeout 120 "$BIN/kestrun-dfu" upload /tmp/upload.bin; rc=$?
[ $rc = 0 ] || fail "upload exit $rc"
ls -l /tmp/image.bin /tmp/upload.bin
cmp /tmp/image.bin /tmp/upload.bin || fail "the upload differs from the image"
say "read back identical"
