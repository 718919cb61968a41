# Full Upgrade of a Tarrow on its SPC run-time face with an old boot loader and BSP and the
# upgrade key, by KESTRUN in the guest: the boot alert answered Yes, the boot loader, the BSP and
# the application each sent, the printer re-enumerating between them through the guest's kernel.
. "$KESTRUN_LIB"
wait_for '[ -n "$(printer_nodes)" ]' 30 || fail "no printer on the guest's bus"
writable_firmware
run_kestrun --answer yes > /tmp/kestrun.log 2>&1 <<SCRIPT
timeout 240
wait Device in Normal Run time mode
file $BIN/firmware/SampleTarrowApp.sha
press select-firmware
wait Selected file: SampleTarrowApp.sha
press full-upgrade
wait Tarrow printer detected...
wait Printer in SPC mode...
wait Checking printer version of BOOT/BSP images...
wait-box Upgrading Boot/BSP - Alert!
wait Boot update is complete
wait BSP update is complete
wait ***Printer Successfully updated.***
expect-no-box Time out
expect-lamp off
quit
SCRIPT
rc=$?
grep -E "SPC|DFU|Boot|BSP|download|Updated|updated|script" /tmp/kestrun.log | tail -n 25
[ $rc = 0 ] || { tail -n 40 /tmp/kestrun.log; fail "KESTRUN exit $rc"; }
expect_printer 1 image=app boot=v10 bsp=v10
say "boot loader, BSP and application brought up to date from SPC run time"
