# The printer's application detaches to DFU mode: DFU_DETACH, then the port reset, and the guest's
# kernel sees the run-time device leave and the DFU-mode device arrive.
. "$KESTRUN_LIB"
pid_on_bus() { for d in $(printer_nodes); do cat "$d/idProduct"; done; }
wait_for '[ "$(pid_on_bus)" = 0308 ]' 30 || fail "no run-time printer on the guest's bus ($(pid_on_bus))"
"$BIN/kestrun-dfu" list | grep -q "mode: run time\|mode: runtime\|mode: Runtime" || "$BIN/kestrun-dfu" list
timeout 60 "$BIN/kestrun-dfu" detach 1000 reset wait list; rc=$?
[ $rc = 0 ] || fail "detach, reset exit $rc"
wait_for '[ "$(pid_on_bus)" = 0304 ]' 30 || fail "the DFU-mode printer did not enumerate ($(pid_on_bus))"
dmesg | grep -i "usb 1-" | tail -n 8
"$BIN/kestrun-dfu" list | grep -q "mode: DFU" || fail "kestrun-dfu does not list the printer in DFU mode"
say "re-enumerated in DFU mode"
