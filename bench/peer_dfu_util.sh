#!/usr/bin/env bash
# dfu-util and kestrun-dfu side by side: the same image to the same emulated printer (a simulated
# printer behind an emulated usbfs node, bench/peer/peer_printer.cpp), taking turns A B A B so
# that the load of a shared machine falls on both alike.
#
#   bench/peer_dfu_util.sh [--bin DIR] [--out DIR] [--pairs N] [--quick] [--cases LIST] [--no-faults] [--perf]
#
#   --bin DIR    the build's bin folder (default: build/bin beside this script's repository)
#   --out DIR    where images, flash dumps, logs and results.md go (default: a fresh temporary folder);
#                what an earlier run left there is replaced
#   --pairs N    runs of each tool per case (default 5)
#   --quick      the test suite's case: 64 KiB download, one pair, identical flash required
#   --cases LIST comma-separated case names (the do_case lines at the end; default all)
#   --no-faults  leave out the side-by-side fault cases
#   --perf       record each kestrun-dfu run with perf (runs/NAME.perf.data; its times then include perf)
#
# Every printer is fresh for each run (DFU mode, dfuIDLE, flash from its spec), so neither tool
# inherits what the other left behind. Exit status: 0 every check held, 1 a check failed (the
# report says which), 77 dfu-util or umockdev's preload library is missing, 64 bad arguments.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
BIN=$here/../build/bin
OUT=
PAIRS=5
QUICK=0
ONLY=
FAULTS=1
PERF=0
LIMIT=${PEER_TIME_LIMIT:-240}   # seconds a single tool run may take before it is killed
while [ $# -gt 0 ]; do
  case $1 in
    --bin) BIN=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    --pairs) PAIRS=$2; shift 2 ;;
    --quick) QUICK=1; shift ;;
    --cases) ONLY=$2; shift 2 ;;
    --no-faults) FAULTS=0; shift ;;
    --perf) PERF=1; shift ;;
    *) echo "usage: $0 [--bin DIR] [--out DIR] [--pairs N] [--quick] [--cases LIST] [--no-faults] [--perf]" >&2; exit 64 ;;
  esac
done
BIN=$(cd "$BIN" && pwd) || exit 64

skip() { echo "SKIP: $*"; exit 77; }
DFU_UTIL=${DFU_UTIL:-$(command -v dfu-util)}   # DFU_UTIL: another dfu-util build to compare with
[ -n "$DFU_UTIL" ] && [ -x "$DFU_UTIL" ] || skip "dfu-util is not installed (scripts/deps.sh installs it)"
PRELOAD=${UMOCKDEV_PRELOAD:-}
if [ -z "$PRELOAD" ]; then
  for p in /usr/lib/*/libumockdev-preload.so.0 /usr/lib/libumockdev-preload.so.0; do
    [ -e "$p" ] && PRELOAD=$p && break
  done
fi
[ -n "$PRELOAD" ] && [ -e "$PRELOAD" ] || skip "umockdev's preload library (libumockdev-preload.so.0) is not installed"
for t in peer_printer kestrun-dfu kestrun-fw; do
  [ -x "$BIN/$t" ] || { echo "missing $BIN/$t: build the project first" >&2; exit 64; }
done

if [ -z "$OUT" ]; then OUT=$(mktemp -d "${TMPDIR:-/tmp}/peer_dfu_util.XXXXXX"); fi
# Only what an earlier run of this script left there goes.
mkdir -p "$OUT" && rm -rf "$OUT/state" "$OUT/runs" && rm -f "$OUT"/results.md "$OUT"/runs.log "$OUT"/printer.err \
  "$OUT"/img*.bin "$OUT"/img*.dfu "$OUT"/other.bin "$OUT"/other.dfu && mkdir -p "$OUT/state" "$OUT/runs" || exit 64
RESULTS=$OUT/results.md
FAILED=0
VID=3e2a
PID=0304   # a Pelling in DFU mode (the printer model's DFU-mode product id)
unset KESTRUN_TIME_SCALE KESTRUN_NO_USB   # both tools run at real time against the emulated bus
# In a sanitizer build the preload library comes before the sanitizer's run time.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

note() { echo "$*" | tee -a "$RESULTS"; }
fail() { echo "FAIL: $*" | tee -a "$RESULTS"; FAILED=1; }

# ---------------------------------------------------------------- the printer

PP=
start_printer() {  # SPEC [--stall-block N]
  local spec=$1; shift
  coproc PRINTER { LD_PRELOAD=$PRELOAD exec "$BIN/peer_printer" "$@" "$spec" 2>>"$OUT/printer.err"; }
  PP=$PRINTER_PID   # coproc forgets its own variable once the process has ended
  local word
  if ! read -r -t 30 -u "${PRINTER[0]}" word ROOT || [ "$word" != root ]; then
    kill "$PP" 2>/dev/null   # still there: it hangs; gone: its status says why
    wait "$PP" 2>/dev/null
    local status=$?
    PP=
    [ "$status" = 77 ] && skip "peer_printer: no emulated USB ($(tail -1 "$OUT/printer.err"))"
    echo "peer_printer did not start (status $status): $(tail -3 "$OUT/printer.err")" >&2
    exit 1
  fi
}
ask() {  # COMMAND...: the printer's answer, without the leading "ok"
  echo "$*" >&"${PRINTER[1]}"
  local reply
  read -r -t 60 -u "${PRINTER[0]}" reply || { echo "peer_printer did not answer '$*'" >&2; exit 1; }
  case $reply in
    ok*) echo "${reply#ok }" ;;
    *) echo "peer_printer: $reply" >&2; exit 1 ;;
  esac
}
stop_printer() {
  [ -n "$PP" ] || return 0
  local killed=0 status
  if kill -0 "$PP" 2>/dev/null; then
    { echo quit >&"${PRINTER[1]}"; } 2>/dev/null
    # Bounded: a printer that does not go in time is ended by its own id.
    for _ in $(seq 50); do kill -0 "$PP" 2>/dev/null || break; sleep 0.1; done
    kill "$PP" 2>/dev/null && killed=1
  fi
  wait "$PP" 2>/dev/null
  status=$?
  PP=
  # A sanitizer's report ends the printer with a status of its own.
  if [ "$killed" = 1 ]; then
    fail "peer_printer did not end when asked"
  elif [ "$status" != 0 ]; then
    fail "peer_printer ended with status $status: $(tail -3 "$OUT/printer.err" | tr '\n' ' ')"
  fi
}
trap stop_printer EXIT
trap 'exit 143' TERM INT   # so that the printer is stopped on the way out

# ---------------------------------------------------------------- one tool run

# run NAME TOOL ARGS...: runs the tool against the printer under a kill time-out; sets RC, WALL,
# CPU (user+sys of the child), XFERS (control transfers the printer saw from the tool).
run() {
  local name=$1 tool=$2; shift 2
  local cmd
  local t=$OUT/runs/$name
  if [ "$tool" = dfu-util ]; then
    cmd=("$DFU_UTIL" "$@")
  elif [ "$PERF" = 1 ]; then
    cmd=(perf record -q -F 2000 --call-graph dwarf,32768 -o "$t.perf.data" "$BIN/kestrun-dfu" "$@")
  else
    cmd=("$BIN/kestrun-dfu" "$@")
  fi
  local TIMEFORMAT='%R %U %S'
  {
    time {
      env LD_PRELOAD="$PRELOAD" UMOCKDEV_DIR="$ROOT" XDG_STATE_HOME="$OUT/state" XDG_CONFIG_HOME="$OUT/state" \
        XDG_RUNTIME_DIR="$OUT/state" timeout -k 5 "$LIMIT" "${cmd[@]}" >"$t.out" 2>"$t.err"
      RC=$?
    }
  } 2>"$t.time"
  local real user sys
  read -r real user sys <"$t.time"
  WALL=$real
  CPU=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')
  read -r XFERS _ _ <<<"$(ask count)"
  ask requests "$t.requests" >/dev/null
  printf '%s %s rc=%s wall=%s cpu=%s xfers=%s\n' "$name" "$tool" "$RC" "$WALL" "$CPU" "$XFERS" >>"$OUT/runs.log"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# ---------------------------------------------------------------- images

# image NAME BYTES VID PID: NAME.bin (payload) and NAME.dfu (payload and a DFU suffix naming VID:PID)
image() {
  local name=$1 bytes=$2 vid=$3 pid=$4
  local f=$OUT/$name
  [ -e "$f.dfu" ] && return
  # Numbered 16-byte lines: no block repeats (a misplaced or repeated block shows), the same every run.
  seq -f '%015.0f' 0 $((bytes / 16)) | head -c "$bytes" >"$f.bin"
  cp "$f.bin" "$f.dfu"
  "$BIN/kestrun-fw" add-suffix "$f.dfu" --vid "0x$vid" --pid "0x$pid" --bcd 0x0001 >/dev/null || { echo "kestrun-fw add-suffix failed" >&2; exit 1; }
}

# What dfu-util needs to find and drive our printer. It reads wTransferSize from the printer's
# functional descriptor itself (-t would only add "Overriding device-reported transfer size").
dfu_util_args() {
  echo "-d $VID:$PID -a 0"
}

# ---------------------------------------------------------------- one case

# case NAME BYTES TRANSFER POLL BUSY UPLOAD(0|1)
do_case() {
  local name=$1 bytes=$2 transfer=$3 poll=$4 busy=$5 upload=$6
  if [ -n "$ONLY" ] && [[ ",$ONLY," != *",$name,"* ]]; then return; fi
  image "img$bytes" "$bytes" "$VID" "$PID"
  local img=$OUT/img$bytes
  start_printer "dfu:model=pelling,transfer=$transfer,poll=$poll,busy=$busy,flash=$bytes"
  local -a walls_d=() walls_k=() cpus_d=() cpus_k=() ratios=() xd=() xk=()
  local i tool
  for i in $(seq "$PAIRS"); do
    for tool in dfu-util kestrun-dfu; do
      ask plug >/dev/null
      if [ "$tool" = dfu-util ]; then
        # shellcheck disable=SC2046
        run "$name.D$i.dfu-util" dfu-util $(dfu_util_args) -D "$img.dfu"
      else
        run "$name.D$i.kestrun-dfu" kestrun-dfu download "$img.dfu"
      fi
      [ "$RC" = 0 ] || fail "$name: $tool download $i exit $RC: $(tail -2 "$OUT/runs/$name.D$i.$tool.err" | tr '\n' ' ')"
      ask flash "$OUT/runs/$name.D$i.$tool.flash" >/dev/null
      if ! cmp -s "$OUT/runs/$name.D$i.$tool.flash" "$img.bin"; then
        fail "$name: flash after $tool download $i differs from the image"
      fi
      if [ "$tool" = dfu-util ]; then walls_d+=("$WALL"); cpus_d+=("$CPU"); xd+=("$XFERS"); else walls_k+=("$WALL"); cpus_k+=("$CPU"); xk+=("$XFERS"); fi
    done
    ratios+=("$(awk -v k="${walls_k[-1]}" -v d="${walls_d[-1]}" 'BEGIN { printf "%.2f", k / d }')")
  done
  # Byte-identical flash between the tools (each also equals the image, checked above).
  cmp -s "$OUT/runs/$name.D1.dfu-util.flash" "$OUT/runs/$name.D1.kestrun-dfu.flash" || fail "$name: the two tools left different flash"
  row "$name" download "$bytes" "$transfer" "$poll" "$busy"

  if [ "$upload" = 1 ]; then
    walls_d=() walls_k=() cpus_d=() cpus_k=() ratios=() xd=() xk=()
    for i in $(seq "$PAIRS"); do
      for tool in dfu-util kestrun-dfu; do
        ask plug >/dev/null
        local up=$OUT/runs/$name.U$i.$tool.bin
        rm -f "$up"
        if [ "$tool" = dfu-util ]; then
          # shellcheck disable=SC2046
          run "$name.U$i.dfu-util" dfu-util $(dfu_util_args) -U "$up"
        else
          run "$name.U$i.kestrun-dfu" kestrun-dfu upload "$up"
        fi
        [ "$RC" = 0 ] || fail "$name: $tool upload $i exit $RC: $(tail -2 "$OUT/runs/$name.U$i.$tool.err" | tr '\n' ' ')"
        [ "$i" = 1 ] && ask flash "$OUT/runs/$name.flash0" >/dev/null
        cmp -s "$up" "$OUT/runs/$name.flash0" || fail "$name: $tool upload $i is not the printer's flash"
        if [ "$tool" = dfu-util ]; then walls_d+=("$WALL"); cpus_d+=("$CPU"); xd+=("$XFERS"); else walls_k+=("$WALL"); cpus_k+=("$CPU"); xk+=("$XFERS"); fi
      done
      ratios+=("$(awk -v k="${walls_k[-1]}" -v d="${walls_d[-1]}" 'BEGIN { printf "%.2f", k / d }')")
    done
    cmp -s "$OUT/runs/$name.U1.dfu-util.bin" "$OUT/runs/$name.U1.kestrun-dfu.bin" || fail "$name: the two uploads differ"
    row "$name" upload "$bytes" "$transfer" "$poll" "$busy"
  fi
  stop_printer
}

# One table row from the arrays of the case just measured.
row() {
  local name=$1 op=$2 bytes=$3 transfer=$4 poll=$5 busy=$6
  local md mk mr cd ck
  md=$(printf '%s\n' "${walls_d[@]}" | median)
  mk=$(printf '%s\n' "${walls_k[@]}" | median)
  mr=$(printf '%s\n' "${ratios[@]}" | median)
  cd=$(printf '%s\n' "${cpus_d[@]}" | median)
  ck=$(printf '%s\n' "${cpus_k[@]}" | median)
  local range_d range_k
  range_d=$(printf '%s\n' "${xd[@]}" | sort -n | uniq | paste -sd/)
  range_k=$(printf '%s\n' "${xk[@]}" | sort -n | uniq | paste -sd/)
  printf '| %s | %s | %s | %s | %s ms | %s | %s | %s | %s | %s | %s | %s | %s |\n' \
    "$name" "$op" "$(human "$bytes")" "$transfer" "$poll" "$busy" "$md" "$mk" "$mr" "$(IFS=' '; echo "${ratios[*]}")" \
    "$cd / $ck" "$range_d" "$range_k" | tee -a "$RESULTS"
}
human() { if [ "$1" -ge 1048576 ]; then echo "$(($1 / 1048576)) MiB"; else echo "$(($1 / 1024)) KiB"; fi; }

# ---------------------------------------------------------------- fault cases

# fault NAME SPEC STALLBLOCK IMAGE: each tool once; its exit status, its last words and the printer after.
fault() {
  local name=$1 spec=$2 stall=$3 img=$4
  if [ "$stall" -ge 0 ]; then start_printer "$spec" --stall-block "$stall"; else start_printer "$spec"; fi
  local tool words code flash state
  for tool in dfu-util kestrun-dfu; do
    ask plug >/dev/null
    ask flash "$OUT/runs/$name.before" >/dev/null
    if [ "$tool" = dfu-util ]; then
      # shellcheck disable=SC2046
      run "$name.$tool" dfu-util $(dfu_util_args) -D "$img"
    else
      run "$name.$tool" kestrun-dfu download "$img"
    fi
    # Each tool's error lines (not dfu-util's "No error condition" status lines), the device path
    # shortened away, pipes escaped for the table; kestrun-dfu's engine result code beside them.
    words=$(grep -hiE 'error|fail|warn|does not match|cannot|refus|mismatch|gone|stall|not found|lost|nothing was sent' \
      "$OUT/runs/$name.$tool.err" | grep -v 'No error condition' | grep -v '^ *$' |
      sed -e 's/ (\\\\?\\[^)]*)//' -e 's/^ *//' -e 's/|/\\|/g' | sort -u | head -3 | paste -sd';' -)
    [ -n "$words" ] || words="(nothing)"
    code=$(sed -n 's/^ *result: \(0x[0-9a-f]*\)$/\1/p' "$OUT/runs/$name.$tool.out" | head -1)
    ask flash "$OUT/runs/$name.$tool.after" >/dev/null
    if cmp -s "$OUT/runs/$name.$tool.after" "$OUT/runs/$name.before"; then flash=unchanged; else flash=written; fi
    state=$(ask state)
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$tool" "$RC" "${code:--}" "$WALL" "$words" "$flash" "$state" "$XFERS" | tee -a "$RESULTS"
  done
  stop_printer
}

# ---------------------------------------------------------------- the run

{
  echo "# dfu-util and kestrun-dfu side by side"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores; dfu-util $("$DFU_UTIL" --version 2>/dev/null | head -1 | awk '{print $2}'); load before: $(uptime | sed 's/.*load/load/')"
  echo
  echo "| case | op | image | wTransferSize | bwPollTimeout | busy/block | dfu-util s (median) | kestrun-dfu s (median) | ratio K/D (median) | ratios pair by pair | CPU s D / K (median) | control transfers D | control transfers K |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
} >"$RESULTS"
cat "$RESULTS"

if [ "$QUICK" = 1 ]; then
  PAIRS=1
  do_case quick-64k $((64 * 1024)) 4096 0 0 0
else
  #       name            bytes             transfer poll busy upload
  do_case 64k-t4096       $((64 * 1024))    4096     0    0    1
  do_case 1m-t4096        $((1024 * 1024))  4096     0    0    1
  do_case 16m-t4096       $((16 << 20))     4096     0    0    1
  do_case 64k-t1024       $((64 * 1024))    1024     0    0    1
  do_case 1m-t1024        $((1024 * 1024))  1024     0    0    1
  do_case 16m-t1024       $((16 << 20))     1024     0    0    1
  do_case 64k-poll5       $((64 * 1024))    4096     5    0    0
  do_case 1m-poll5        $((1024 * 1024))  4096     5    0    0
  do_case 64k-busy1       $((64 * 1024))    4096     0    1    0
  do_case 1m-busy1        $((1024 * 1024))  4096     0    1    0
  do_case 1m-busy1-poll5  $((1024 * 1024))  4096     5    1    0
  note ""
  note "load after: $(uptime | sed 's/.*load/load/')"
fi

if [ "$QUICK" = 0 ] && [ "$FAULTS" = 1 ]; then
  image other $((64 * 1024)) 1234 5678
  image img65536 $((64 * 1024)) "$VID" "$PID"
  {
    echo
    echo "| fault | tool | exit | result code | s | what it said (standard error) | flash | printer after (face state status) | control transfers |"
    echo "|---|---|---|---|---|---|---|---|---|"
  } | tee -a "$RESULTS"
  fault other-vendor-suffix "dfu:model=pelling" -1 "$OUT/other.dfu"
  fault stall-at-block-5 "dfu:model=pelling" 5 "$OUT/img65536.dfu"
  fault leaves-at-block-5 "dfu:model=pelling,vanish=5" -1 "$OUT/img65536.dfu"
fi

echo
echo "results: $RESULTS; logs: $OUT/runs"
[ "$FAILED" = 0 ]
