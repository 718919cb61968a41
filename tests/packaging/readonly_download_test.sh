#!/usr/bin/env bash
# KESTRUN run from a read-only copy of its program folder downloads firmware to a simulated printer
# and leaves the folder exactly as it was: scratch files go to the user's own folders. Root may
# write anywhere, so as root the program runs as the unprivileged user nobody.
#   readonly_download_test.sh BINDIR WORKDIR SCRIPT_TEMPLATE
set -uo pipefail
bin=$1 work=$2 template=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -d "$work" ] && chmod -R u+w "$work" 2>/dev/null
rm -rf "$work"
prog=$work/program
mkdir -p "$work/home" "$work/run" "$work/out" "$prog"
chmod 700 "$work/run"
chmod 755 "$work"
cp -a "$bin/." "$prog/" || fail "copying $bin"
sed -e "s|@BIN@|$prog|g" -e "s|@E2E_OUT@|$work/out|g" "$template" > "$work/download.kscript"
chmod -R a-w "$prog"
chmod -R a+rX "$prog"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
    chown -R 65534:65534 "$work/home" "$work/run" "$work/out"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
# The test means something only if the program really cannot write there.
if "${as_user[@]}" sh -c ": > '$prog/firmware/probe'" 2>/dev/null; then
    rm -f "$prog/firmware/probe"
    fail "the program folder copy is writable; the test cannot show anything"
fi

listing() { find "$prog" -printf '%P %y %s %T@ %m\n' | sort; }
before=$(listing)
out=$("${as_user[@]}" env -u LD_LIBRARY_PATH HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
      XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" XDG_STATE_HOME="$work/home/state" \
      QT_QPA_PLATFORM=offscreen KESTRUN_NO_USB=1 \
      timeout -k 5 150 "$prog/KESTRUN" --headless --trace-stdout --time-scale 50 \
      --sim dfu:model=pelling,mode=dfu --script "$work/download.kscript" 2>"$work/kestrun.err")
status=$?
after=$(listing)
[ $status -eq 0 ] || fail "KESTRUN ended with $status
$out
$(cat "$work/kestrun.err")"
grep -q 'Download completed successfully' <<<"$out" || fail "no completed download in the trace:
$out"
[ "$before" = "$after" ] || fail "the program folder changed:
$(diff <(echo "$before") <(echo "$after"))"

chmod -R u+w "$work"
rm -rf "$work"
echo "download from a read-only program folder: folder unchanged"
