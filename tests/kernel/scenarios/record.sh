# A 64 KiB download through the guest's kernel, recorded: the recording and the image go to the
# results folder, where the host replays them (record_replay_host.sh).
. "$KESTRUN_LIB"
pid_on_bus() { for d in $(printer_nodes); do cat "$d/idProduct"; done; }
wait_for '[ "$(pid_on_bus)" = 0304 ]' 30 || fail "no printer in DFU mode on the guest's bus"
head -c 65536 /dev/urandom > "$RESULTS/image.bin"
timeout 120 "$BIN/kestrun-dfu" --record "$RESULTS/recording.json" --no-suffix-ok --yes \
    download "$RESULTS/image.bin" wait list > /tmp/record.log 2>&1; rc=$?
cat /tmp/record.log
[ $rc = 0 ] || fail "recorded download exit $rc"
grep -q "pid: 0x0308" /tmp/record.log || fail "the new application was not listed after the download"
say "recorded $(stat -c %s "$RESULTS/recording.json") bytes"
