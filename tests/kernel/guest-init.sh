#!/bin/sh
# Runs in the test guest as its init, on the host's root (read-only over 9p): gives the guest its
# own writable places, starts udev with the project's rules, runs the scenario and powers off.
# The host's side (run-guest.sh) shares a writable folder, mounted at /tmp/results: it holds
# env (what to run), and receives the scenario's log and exit code. Should this script end
# otherwise, the kernel panics and QEMU (-no-reboot, panic=-1) ends all the same.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
mount -t tmpfs -o mode=0755 tmpfs /run
mount -t tmpfs -o mode=1777 tmpfs /tmp
mkdir -p /tmp/results /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t 9p -o trans=virtio,version=9p2000.L,cache=none results /tmp/results || {
    echo "guest: the results folder cannot be mounted"; systemctl poweroff -ff; }
. /tmp/results/env
export HOME=/tmp/home XDG_RUNTIME_DIR=/run/user/0 QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" /run/user/0 /run/udev/rules.d
chmod 700 /run/user/0
echo "guest: kernel $(uname -r), $(nproc) cpu"

# udev with the project's rules, as the package installs them.
cp "$KESTRUN_RULES" /run/udev/rules.d/70-kestrun.rules
/lib/systemd/systemd-udevd --daemon --resolve-names=never
udevadm trigger --type=subsystems --action=add
udevadm trigger --type=devices --action=add
udevadm settle --timeout=60

cd /tmp
echo "guest: scenario $KESTRUN_SCENARIO"
sh "$KESTRUN_SCENARIO" > /tmp/results/scenario.log 2>&1
echo $? > /tmp/results/rc.tmp
mv /tmp/results/rc.tmp /tmp/results/rc
sync
echo "guest: scenario ended ($(cat /tmp/results/rc))"
udevadm control --exit 2>/dev/null
systemctl poweroff -ff  # straight to the kernel: there is no service manager here
