#!/usr/bin/env bash
# Runs one scenario in a QEMU guest whose kernel enumerates simulated printers through usbredir.
#
#   tests/kernel/run-guest.sh --bin BUILD/bin --init GUEST-INIT --scenario FILE [--sim SPEC]
#                             [--printers N] [--time-scale N] [--timeout S] [--watch]
#
# The guest runs Debian's own kernel (taken from its package, never installed here: see
# kernel-cache.sh), the host's root read-only over 9p as its userland, one qemu-xhci controller
# and one usb-redir device per printer, connected to kestrun-usbredir serving --sim SPEC. The
# scenario runs as the guest's init script (guest-init.sh); its log and exit code come back
# through a shared folder. --time-scale runs the printers' clock N times faster and tells the
# scenario (KESTRUN_TIME_SCALE) to run the programs it starts at the same pace. --watch shows the
# guest's console as it goes.
#
# Exit: the scenario's code; 77 when the guest cannot be had here (no QEMU, no kernel package).
set -u
here=$(cd "$(dirname "$0")" && pwd)
bin= init= scenario= sim=dfu printers=1 limit=240 watch=0 scale=1
while [ $# -gt 0 ]; do
    case $1 in
        --bin) bin=$2; shift ;;
        --init) init=$2; shift ;;
        --scenario) scenario=$2; shift ;;
        --sim) sim=$2; shift ;;
        --printers) printers=$2; shift ;;
        --time-scale) scale=$2; shift ;;
        --timeout) limit=$2; shift ;;
        --watch) watch=1 ;;
        *) echo "run-guest.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
[ -n "$bin" ] && [ -n "$init" ] && [ -n "$scenario" ] || { echo "run-guest.sh: --bin, --init and --scenario are needed" >&2; exit 2; }
skip() { echo "SKIP: $*"; exit 77; }

qemu=$(command -v qemu-system-x86_64) || skip "qemu-system-x86_64 is not installed (Debian: qemu-system-x86)"
[ -x "$bin/kestrun-usbredir" ] || skip "kestrun-usbredir was not built (libusbredirparser-dev missing)"
[ -x /lib/systemd/systemd-udevd ] || skip "systemd-udevd is not installed (Debian: udev)"
kernel_dir=$("$here/kernel-cache.sh") || skip "the kernel package cannot be had: $kernel_dir"
version=$(basename "$kernel_dir")
rules=$bin/70-kestrun.rules
[ -f "$rules" ] || { echo "run-guest.sh: $rules is missing (cmake --build . --target udev_rules)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrun-guest.XXXXXX")
server_pid= qemu_pid=
cleanup() {
    [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null && wait "$qemu_pid" 2>/dev/null
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null
        wait "$server_pid" 2>/dev/null
    fi
    exec 3>&- 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The initramfs: the guest's init program and the modules it loads, as a newc cpio archive.
initramfs=$work/initramfs.cpio
cpio_ino=1
cpio_entry() {  # NAME MODE [FILE]
    local size=0
    [ -n "${3:-}" ] && size=$(stat -c %s "$3")
    printf '070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X' \
        "$cpio_ino" "$2" 0 0 1 0 "$size" 0 0 0 0 $(( ${#1} + 1 )) 0
    printf '%s\0' "$1"
    head -c $(( (4 - (110 + ${#1} + 1) % 4) % 4 )) /dev/zero
    if [ -n "${3:-}" ]; then
        cat "$3"
        head -c $(( (4 - size % 4) % 4 )) /dev/zero
    fi
    cpio_ino=$((cpio_ino + 1))
}
{
    cpio_entry init $((0100755)) "$init"
    cpio_entry modules $((040755))
    while read -r m; do
        f=$(find "$kernel_dir/lib/modules/$version" -name "$m.ko" -print -quit)
        [ -n "$f" ] && cpio_entry "modules/$m.ko" $((0100644)) "$f"
    done <<'EOF'
virtio_ring
virtio
virtio_pci_modern_dev
virtio_pci_legacy_dev
virtio_pci
netfs
fscache
9pnet
9pnet_virtio
9p
usb-common
usbcore
xhci-hcd
xhci-pci
usblp
EOF
    cpio_entry TRAILER!!! 0
} > "$initramfs"

results=$work/results
mkdir -p "$results"
chmod 777 "$results"
cat > "$results/env" <<EOF
KESTRUN_BIN='$(cd "$bin" && pwd)'
KESTRUN_RULES='$(cd "$(dirname "$rules")" && pwd)/$(basename "$rules")'
KESTRUN_SCENARIO='$(cd "$(dirname "$scenario")" && pwd)/$(basename "$scenario")'
KESTRUN_LIB='$here/guest-lib.sh'
KESTRUN_PRINTERS=$printers
KESTRUN_TIME_SCALE=$scale
export KESTRUN_BIN KESTRUN_RULES KESTRUN_SCENARIO KESTRUN_LIB KESTRUN_PRINTERS KESTRUN_TIME_SCALE
EOF

# The printers, served before QEMU connects to them. Commands go to its standard input.
mkfifo "$work/commands"
socket=$work/usbredir.sock
"$bin/kestrun-usbredir" --sim "$sim" --listen "unix:$socket" --time-scale "$scale" < "$work/commands" > "$work/server.log" 2>&1 &
server_pid=$!
exec 3> "$work/commands"
for _ in $(seq 100); do
    grep -q '^serving' "$work/server.log" && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
grep -q '^serving' "$work/server.log" || { echo "kestrun-usbredir did not start:"; cat "$work/server.log"; exit 1; }

# Eight USB 2 ports, so up to eight printers sit on the controller itself (QEMU puts a hub in
# front of the last free port otherwise).
usb=(-device qemu-xhci,id=xhci,p2=8,p3=1)
for i in $(seq "$printers"); do
    usb+=(-chardev "socket,id=printer$i,path=$socket" -device "usb-redir,chardev=printer$i,bus=xhci.0,id=redir$i")
done
console=$work/console.log
start=$(date +%s)
timeout -k 5 "$limit" "$qemu" -machine q35,accel=tcg -cpu max -smp 1 -m 512M -nographic -no-reboot -nic none \
    -kernel "$kernel_dir/boot/vmlinuz-$version" -initrd "$initramfs" \
    -append "console=ttyS0 panic=-1 quiet loglevel=4 rdinit=/init kestrun_init=$here/guest-init.sh" \
    -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
    -fsdev local,id=results,path="$results",security_model=none -device virtio-9p-pci,fsdev=results,mount_tag=results \
    "${usb[@]}" < /dev/null > "$console" 2>&1 &
qemu_pid=$!
[ "$watch" = 1 ] && { tail -f "$console" --pid="$qemu_pid" & }

# The guest's requests to the printers' hands.
done_commands=0
while kill -0 "$qemu_pid" 2>/dev/null; do
    next=$((done_commands + 1))
    if [ -e "$results/cmd.$next" ]; then
        before=$(grep -c ': ' "$work/server.log")
        cat "$results/cmd.$next" >&3
        for _ in $(seq 100); do
            [ "$(grep -c ': ' "$work/server.log")" -gt "$before" ] && break
            sleep 0.1
        done
        grep ': ' "$work/server.log" | tail -n 1 > "$results/cmd.$next.done"
        done_commands=$next
    fi
    sleep 0.1
done
wait "$qemu_pid"
qemu_rc=$?
qemu_pid=
echo "guest ran $(( $(date +%s) - start )) s"

if [ ! -f "$results/rc" ]; then
    [ "$qemu_rc" = 124 ] && echo "FAIL: the guest did not finish within $limit s" || echo "FAIL: the guest ended without a result (QEMU exit $qemu_rc)"
    echo "--- console"; tail -n 60 "$console"
    echo "--- scenario"; cat "$results/scenario.log" 2>/dev/null
    echo "--- kestrun-usbredir"; cat "$work/server.log"
    exit 1
fi
rc=$(cat "$results/rc")
cat "$results/scenario.log"
if [ "$rc" != 0 ]; then
    echo "--- console"; tail -n 60 "$console"
    echo "--- kestrun-usbredir"; cat "$work/server.log"
fi
exit "$rc"
