# On the host, after the guest of record.sh: its recording replays here on the in-process bus.
# The same download passes as recorded; another image (one byte changed) diverges and fails.
#   record_replay_host.sh BIN RESULTS     (KESTRUN_GUEST_KEEP=DIR keeps the recording and image)
bin=$1 results=$2
fail() { echo "FAIL: $*"; exit 1; }
rec=$results/recording.json
[ -s "$rec" ] || fail "the guest left no recording"
[ -n "${KESTRUN_GUEST_KEEP:-}" ] && mkdir -p "$KESTRUN_GUEST_KEEP" && cp "$rec" "$results/image.bin" "$KESTRUN_GUEST_KEEP/"
# What the recording holds, for the log: its events by kind, and the devices that arrived.
echo "== recording: $(stat -c %s "$rec") bytes; events: $(grep -o '"event":"[a-zA-Z]*"' "$rec" | sort | uniq -c | awk '{printf "%s %s, ", $1, $2}')"
grep -o '"event":"arrived"[^}]*' "$rec" | sed 's/^/== /'
run() {  # IMAGE LOG
    XDG_STATE_HOME=$results/host timeout 60 "$bin/kestrun-dfu" --no-usb --sim "replay:$rec" --no-suffix-ok --yes \
        download "$1" wait list > "$2" 2>&1
}
run "$results/image.bin" "$results/replay.log"; rc=$?
cat "$results/replay.log"
[ $rc = 0 ] || fail "the replay of the same download exit $rc"
grep -q '^replay:' "$results/replay.log" && fail "the replay of the same download diverged"
grep -q "pid: 0x0308" "$results/replay.log" || fail "the replayed printer's application was not listed"
echo "== the same download replays"
cp "$results/image.bin" "$results/other.bin"
printf '\x5a' | dd of="$results/other.bin" bs=1 seek=40000 conv=notrunc status=none
cmp -s "$results/image.bin" "$results/other.bin" && printf '\xa5' | dd of="$results/other.bin" bs=1 seek=40000 conv=notrunc status=none
run "$results/other.bin" "$results/other.log"; rc=$?
cat "$results/other.log"
[ $rc != 0 ] || fail "the replay of another image reported success"
grep -q '^replay: request [0-9]* of .* differs: recorded control 21 01 .* came the same request with other data' "$results/other.log" ||
    fail "no divergence line for the changed block"
echo "== another image diverges"
