#!/usr/bin/env bash
# The Debian package as a machine gets it: built by CPack from this build, unpacked with dpkg-deb
# into a private root, checked for its layout, and its programs run from there (simulated printers
# only, every run bounded by a kill time-out).
#   package_test.sh CPACK_CONFIG WORKDIR SCRIPT [LINTIAN]
# With LINTIAN (the program's path), lintian must report no error on the package.
set -uo pipefail
config=$1 work=$2 script=$3 lintian=${4:-}
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/home" "$work/run" "$work/fakebin"
chmod 700 "$work/run"
cpack --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $work/out, found: ${debs[*]}"
deb=${debs[0]}
root=$work/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
dpkg-deb -e "$deb" "$work/control" || fail "dpkg-deb -e"
if [ -n "$lintian" ]; then
    "$lintian" --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian reports errors"; }
fi

# Layout: commands on the PATH lead into the private folder; settings, rules, desktop entry, docs.
for f in usr/lib/kestrun/KESTRUN usr/lib/kestrun/Tamsel.so usr/lib/kestrun/vt-usb.so usr/lib/kestrun/qrnusb.so \
         usr/lib/kestrun/libHalvex.so usr/lib/kestrun/libBrantor.so usr/lib/kestrun/kestrun-dfu usr/lib/kestrun/kestrun-fw \
         etc/kestrun/kestrun.conf usr/lib/udev/rules.d/70-kestrun.rules usr/share/applications/kestrun.desktop \
         usr/share/icons/hicolor/scalable/apps/kestrun.svg usr/share/doc/kestrun/install.md \
         usr/share/doc/kestrun/copyright usr/share/doc/kestrun/changelog.gz usr/share/man/man1/kestrun.1.gz; do
    [ -f "$root/$f" ] || fail "missing /$f"
done
for pair in kestrun:KESTRUN kestrun-dfu:kestrun-dfu kestrun-fw:kestrun-fw; do
    link=$root/usr/bin/${pair%%:*}
    [ -L "$link" ] && [ "$(readlink -f "$link")" = "$(readlink -f "$root/usr/lib/kestrun/${pair#*:}")" ] ||
        fail "/usr/bin/${pair%%:*} does not lead to /usr/lib/kestrun/${pair#*:}"
done
[ -d "$root/var/lib/kestrun/firmware" ] || fail "missing the data folder /var/lib/kestrun/firmware"
[ ! -e "$root/usr/lib/kestrun/kestrun.conf" ] || fail "settings beside the installed program"
# The generated test images are no firmware to ship.
images=$(find "$root" -type f \( -iname '*.dfu' -o -iname '*.sha' -o -iname '*.bin' -o -iname '*.pfi' \) -printf '/%P\n')
[ -z "$images" ] || fail "test images in the package: $images"
[ ! -e "$root/usr/lib/kestrun/kestrun-fwgen" ] || fail "the test-image generator is installed"

# Libraries are found through $ORIGIN alone, never through the build tree.
while IFS= read -r elf; do
    runpath=$(readelf -d "$elf" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [ "$runpath" = '$ORIGIN' ] || fail "$elf: RUNPATH '$runpath', expected \$ORIGIN"
done < <(find "$root/usr/lib/kestrun" -type f \( -name '*.so' -o -perm -u+x \) ! -name '*.sh')
missing=$(env -u LD_LIBRARY_PATH ldd "$root/usr/lib/kestrun/KESTRUN" "$root/usr/lib/kestrun/Tamsel.so" | grep -E 'not found|libkestrun' | grep -v "=> $root/usr/lib/kestrun/")
[ -z "$missing" ] || fail "libraries not resolved inside the package: $missing"

# Control data: dependencies computed from the binaries, the settings a conffile, udev reloaded.
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6widgets6 libusb-1.0-0 libssl3 libc6; do
    [[ $depends == *"$dep"* ]] || fail "Depends lacks $dep: $depends"
done
grep -qx '/etc/kestrun/kestrun.conf' "$work/control/conffiles" || fail "kestrun.conf is not a conffile"
grep -q 'udevadm control --reload-rules' "$work/control/postinst" || fail "postinst does not reload the udev rules"
# The maintainer scripts never fail, with or without a udev daemon to talk to (a fake udevadm
# stands in, so the machine's own udev is never asked).
printf '#!/bin/sh\necho "$@" >> %s/udevadm.calls\n' "$work" > "$work/fakebin/udevadm"
chmod 755 "$work/fakebin/udevadm"
PATH=$work/fakebin:$PATH sh "$work/control/postinst" configure || fail "postinst configure failed"
PATH=$work/fakebin:$PATH sh "$work/control/postrm" remove || fail "postrm remove failed"
if [ -S /run/udev/control ]; then
    grep -q 'control --reload-rules' "$work/udevadm.calls" || fail "postinst did not reload the rules"
elif [ -e "$work/udevadm.calls" ]; then
    fail "udevadm asked without a udev daemon: $(cat "$work/udevadm.calls")"
fi

# The unpacked program runs headless on a simulated printer from an unrelated folder, with its
# plug-in, drivers and libraries from the package, and lists the printer.
cd "$work" || fail "cd $work"
run_env=(env -u LD_LIBRARY_PATH HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/home/config"
         XDG_CACHE_HOME="$work/home/cache" XDG_STATE_HOME="$work/home/state" QT_QPA_PLATFORM=offscreen KESTRUN_NO_USB=1)
out=$("${run_env[@]}" timeout -k 5 120 "$root/usr/bin/kestrun" --headless --trace-stdout --time-scale 20 \
      --sim dfu:model=pelling,mode=dfu --script "$script" 2>"$work/kestrun.err")
status=$?
[ $status -eq 0 ] || fail "kestrun ended with $status
$out
$(cat "$work/kestrun.err")"
grep -q '1 device connected' <<<"$out" || fail "no device row in the trace:
$out"

out=$("${run_env[@]}" timeout -k 5 60 "$root/usr/bin/kestrun-dfu" --sim dfu list 2>&1)
status=$?
[ $status -eq 0 ] || fail "kestrun-dfu ended with $status: $out"
grep -q 'devices: 1' <<<"$out" && grep -q 'mode: DFU' <<<"$out" || fail "kestrun-dfu listed no DFU device: $out"

rm -rf "$work"
echo "package $(basename "$deb"): layout, control data and programs good"
