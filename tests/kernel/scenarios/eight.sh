# Eight printers on one controller: the guest's kernel enumerates them all, kestrun-dfu lists them
# all and downloads to all of them at once.
. "$KESTRUN_LIB"
wait_for '[ "$(printer_nodes | wc -l)" = 8 ]' 60 || fail "$(printer_nodes | wc -l) printers on the guest's bus, not 8"
out=$(timeout 60 "$BIN/kestrun-dfu" list 2>&1) || { echo "$out"; fail "list exit $?"; }
n=$(echo "$out" | grep -c "mode: DFU")
say "listed: $n"
[ "$n" = 8 ] || { echo "$out"; fail "$n printers listed, not 8"; }
head -c 65536 /dev/urandom > /tmp/image.bin
start=$(date +%s%N)
timeout 180 "$BIN/kestrun-dfu" --all --no-suffix-ok --yes download /tmp/image.bin > /tmp/all.log 2>&1; rc=$?
say "download to all exit $rc in $(( ($(date +%s%N) - start) / 1000000 )) ms"
grep -E "text:|result:|devices:" /tmp/all.log
[ $rc = 0 ] || fail "download to all exit $rc"
[ "$(grep -c 'text: ok' /tmp/all.log)" = 8 ] || fail "not every printer took the image"
say "eight printers downloaded"
