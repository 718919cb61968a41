# Full Upgrade of a Pelling from its SPC run-time face, by KESTRUN in the guest: the detach and
# the printer's restart in upgrade idle, the switch image over the SPC face's bulk pipe with its
# reports on the interrupt pipe, the DFU face that follows, and the application over DFU, every
# re-enumeration through the guest's kernel.
. "$KESTRUN_LIB"
wait_for '[ -n "$(printer_nodes)" ]' 30 || fail "no printer on the guest's bus"
writable_firmware
run_kestrun > /tmp/kestrun.log 2>&1 <<SCRIPT
timeout 200
wait Device in Normal Run time mode
file $BIN/firmware/SamplePellingApp.dfu
press select-firmware
wait Selected file: SamplePellingApp.dfu
press full-upgrade
wait Pelling printer detected...
wait Printer in SPC mode...
wait Transitioning printer to SDFU mode...
wait Sending Switch mode command...
wait Starting download: $BIN/firmware/SamplePellingApp.dfu
wait Download completed successfully...
wait ***Printer Successfully updated.***
expect-no-box Time out
expect-lamp off
quit
SCRIPT
rc=$?
grep -E "SPC|DFU|download|Download|Updated|updated|script" /tmp/kestrun.log | tail -n 25
[ $rc = 0 ] || { tail -n 40 /tmp/kestrun.log; fail "KESTRUN exit $rc"; }
expect_printer 1 face=dfu image=app userset=kept
say "upgraded from SPC run time"
