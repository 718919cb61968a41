# Helpers for the scenarios (sourced inside the guest).
BIN=$KESTRUN_BIN
RESULTS=/tmp/results
_host_commands=0

say() { echo "== $*"; }
fail() { echo "FAIL: $*"; exit 1; }

# Asks the host to act on its printers ("unplug N", "replug N", as kestrun-usbredir takes them)
# and waits until it has.
host_command() {
    _host_commands=$((_host_commands + 1))
    echo "$*" > "$RESULTS/cmd.$_host_commands.tmp"
    mv "$RESULTS/cmd.$_host_commands.tmp" "$RESULTS/cmd.$_host_commands"
    i=0
    while [ ! -e "$RESULTS/cmd.$_host_commands.done" ]; do
        i=$((i + 1)); [ $i -gt 600 ] && fail "the host did not carry out: $*"
        sleep 0.1
    done
    cat "$RESULTS/cmd.$_host_commands.done"
}

# Waits (up to $2 s of real time, 60 by default) until the shell test $1 holds. Real time: under
# TCG one round of a test that reads sysfs can take a good part of a second.
wait_for() {
    deadline=$(( $(date +%s) + ${2:-60} ))
    while ! eval "$1"; do
        [ "$(date +%s)" -ge "$deadline" ] && return 1
        sleep 0.1
    done
}

# The printers now on the guest's bus (their sysfs folders): every USB device but the hubs.
printer_nodes() {
    for d in /sys/bus/usb/devices/*; do
        [ -f "$d/bDeviceClass" ] && [ "$(cat "$d/bDeviceClass")" != 09 ] && echo "$d"
    done
}

# The firmware folder beside the programs, made writable for the guest's run: the upgrades write
# their temporary copies there, and the host's root is read-only here.
writable_firmware() {
    mkdir -p /tmp/firmware
    cp -a "$BIN/firmware/." /tmp/firmware/
    mount --bind /tmp/firmware "$BIN/firmware" || fail "the firmware folder cannot be made writable"
}

# Runs KESTRUN headless on the guest's own bus (no simulated printer of its own) with the script
# on standard input, at the printers' pace; its trace on standard output. Exit: KESTRUN's.
run_kestrun() {
    cat > /tmp/steps.kscript
    timeout -k 5 "${KESTRUN_RUN_LIMIT:-250}" "$BIN/KESTRUN" --headless --trace-stdout --time-scale "$KESTRUN_TIME_SCALE" \
        "$@" --script /tmp/steps.kscript
}

# Fails unless printer N's images, as the printer itself holds them on the host, are as said
# (KEY=VALUE as a KESTRUN script's expect-printer takes them).
expect_printer() {
    answer=$(host_command expect "$@")
    case $answer in
        *": met") say "printer $1: ${*#* }" ;;
        *) fail "printer: $answer" ;;
    esac
}
