# kestrun-dfu list shows the printer the guest's kernel enumerated.
. "$KESTRUN_LIB"
wait_for '[ -n "$(printer_nodes)" ]' 30 || fail "no printer on the guest's bus"
say "on the bus: $(for d in $(printer_nodes); do echo "$(basename $d) $(cat $d/idVendor):$(cat $d/idProduct)"; done)"
out=$("$BIN/kestrun-dfu" list 2>&1); rc=$?
echo "$out"
[ $rc = 0 ] || fail "kestrun-dfu list exit $rc"
echo "$out" | grep -q "pid: 0x0304" && echo "$out" | grep -q "mode: DFU" || fail "the printer is not listed in DFU mode"
say "listed"
