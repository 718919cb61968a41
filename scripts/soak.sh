#!/usr/bin/env bash
# scripts/soak.sh ROUNDS [SEED]: the hotplug soak (on demand, not in CI; docs/fuzzing.md).
#
# SOAK_FACE chooses the printers' face (dfu, the default, or spc).
#
# dfu: each round starts KESTRUN headless with four simulated Pelling printers in DFU mode and a
# script made for that round: one to three downloads, each to one printer alone on the bus, with
# other printers pulled out and put back while it runs and, mostly, the downloading printer itself
# pulled out and put back; then a download to a printer kept healthy for it, which must succeed.
#
# spc: each round starts KESTRUN headless with one simulated Pelling on its SPC face, its boot
# loader alone running (upgrade idle), and a script of one to three Advanced "Download BSP"
# downloads, each a .sha file sent in blocks over the SPC download interface; while one runs a
# simulated DFU printer comes and goes and, mostly, the SPC printer itself is pulled out (at the
# start, during its blocks or while it is found again after its reset) and put back. These
# downloads carry a boot loader image, which a printer running its boot loader alone installs and
# stays in, so it is where it was whatever got through. Then a last download of a BSP image of a
# version of its own, which must arrive whole: the printer must end running that BSP.
#
# Every round runs under a kill time-out.
#
# Counts crashes (ended by a signal), hangs (killed by the time-out), sanitizer reports and wrong
# results (the last download not reporting success), prints them, and keeps the folder of every
# failing round (its script and output) under build-soak/. The randomness comes from SEED (printed
# at the start; SOAK_SEED or the second argument gives it): round R uses SEED+R, so one round is
# run again with `scripts/soak.sh 1 $((SEED+R-1))`. SOAK_KEEP=1 keeps every round's folder,
# SOAK_LIMIT the time-out of a round in seconds (90 for dfu, 240 for spc), SOAK_BIN the bin folder
# whose KESTRUN runs (build-asan/bin when it has one, else build/bin). Exit status 1 when any
# round failed.
set -uo pipefail
rounds=${1:?usage: scripts/soak.sh ROUNDS [SEED]}
seed=${2:-${SOAK_SEED:-$(( $(date +%s) % 1000000 ))}}
face=${SOAK_FACE:-dfu}
case $face in
dfu) limit=${SOAK_LIMIT:-90} ;;  # seconds per round
spc) limit=${SOAK_LIMIT:-180} ;;
*) echo "soak: SOAK_FACE is dfu or spc, not $face" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)

bin=$root/build/bin
[ -x "$root/build-asan/bin/KESTRUN" ] && bin=$root/build-asan/bin
bin=${SOAK_BIN:-$bin}  # a bin folder of its own choosing
[ -x "$bin/KESTRUN" ] || { echo "soak: no KESTRUN in build-asan/bin or build/bin; build first" >&2; exit 2; }
firmware=$bin/firmware/SamplePellingApp.dfu
out=$root/build-soak
mkdir -p "$out"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp
export QT_QPA_PLATFORM=offscreen

echo "soak: $rounds rounds on the $face face, seed $seed, $bin/KESTRUN"

printers=4
present=()

# The script steps that leave printer $1 alone on the bus (the others are pulled out).
alone() {
    local i
    for ((i = 1; i <= printers; ++i)); do
        if [ "$i" -eq "$1" ] && [ "${present[i]}" -eq 0 ]; then echo "replug $i"; present[i]=1; fi
        if [ "$i" -ne "$1" ] && [ "${present[i]}" -eq 1 ]; then echo "unplug $i"; present[i]=0; fi
    done
}

# Pulls out or puts back printer $1, whichever it needs.
toggle() {
    if [ "${present[$1]}" -eq 1 ]; then echo "unplug $1"; present[$1]=0; else echo "replug $1"; present[$1]=1; fi
}

# The round's script on standard output; RANDOM is seeded by the caller.
make_script_dfu() {
    local healthy attempts a target noise n other i
    for ((i = 1; i <= printers; ++i)); do present[i]=1; done
    healthy=$((RANDOM % printers + 1))
    cat <<EOF
# soak round: printer $healthy is kept for the last download
menu options-advanced
type password harbour?74
press ok
timeout 30
EOF
    # Each download goes to a printer of its own: one that took an image comes back on its
    # run-time face and is no DFU target any more.
    local others=()
    for ((i = 1; i <= printers; ++i)); do [ "$i" -ne "$healthy" ] && others+=("$i"); done
    attempts=$((RANDOM % ${#others[@]} + 1))
    for ((a = 1; a <= attempts; ++a)); do
        n=$((RANDOM % ${#others[@]}))
        target=${others[n]}
        others=("${others[@]:0:n}" "${others[@]:n+1}")
        alone "$target"
        if [ "$a" -eq 1 ]; then
            echo "file $firmware"
            echo "press select-firmware"
            echo "wait Selected file: SamplePellingApp.dfu"
        fi
        echo "note soak: download $a to printer $target"
        echo "press download"
        echo "wait start downloading"
        # Other printers come and go while it runs; each step ends once the panel has seen it,
        # so their number sets how far the download has got when the printer itself is pulled.
        noise=$((RANDOM % 5))
        for ((n = 0; n < noise; ++n)); do
            other=$(( (target + RANDOM % (printers - 1)) % printers + 1 ))
            toggle "$other"
        done
        if [ $((RANDOM % 4)) -ne 0 ]; then
            echo "unplug $target"
            present[target]=0
            if [ $((RANDOM % 2)) -eq 0 ]; then echo "replug $target"; present[target]=1; fi
        fi
        # Success or "Error in Download!": either way the download has ended.
        echo "wait Download"
    done
    alone "$healthy"
    cat <<EOF
note soak: final download to printer $healthy
wait soak: final download
press download
wait start downloading
timeout 60
wait Download completed successfully...
expect-none Error in Download!
quit
EOF
}

# A .sha image for the SPC rounds: the marker (sim/markers) between two runs of filler, so that
# the download takes many blocks and the marker arrives only in its middle.
make_sha() {
    local filler
    filler=$(printf 'SPC-SOAK-%.0s' $(seq 1 300))
    printf '%s%s%s' "$filler" "$2" "$filler" >"$1"
}

# The SPC round's script on standard output; RANDOM is seeded by the caller. $1 is the round's
# folder, which holds the two images.
make_script_spc() {
    local dir=$1 attempts a point noise n dfuPlugged=0 spcPresent=1
    attempts=$((RANDOM % 3 + 1))
    cat <<EOF
# soak round (spc): $attempts interrupted downloads, then the final one
menu options-advanced
type password harbour?74
press ok
timeout 60
wait Device in Upgrade Idle mode
EOF
    for ((a = 1; a <= attempts; ++a)); do
        echo "note soak: download $a"
        echo "file $dir/boot.sha"
        # Yes to "File extension is not DFU. Would you like to continue?"; later boxes get OK.
        echo "answer yes"
        echo "press download-bsp"
        echo "wait SPC Boot Mode detected - Sending BSP image"
        # Where the printer is pulled: before the download starts, among its blocks (after some
        # comings and goings of a DFU printer, which take their own time), or once the host has
        # found it again after the reset that applies the image, while it lets it settle. (Not
        # between Download complete and that reset: a real printer sees the bus reset of its next
        # attachment and applies the image then, the simulated one waits for the host's.)
        point=$((RANDOM % 4))
        case $point in
        1 | 2) echo "wait Download in progress" ;;
        3)
            echo "wait File downloaded"
            echo "wait SPC Class USB Device Detected..Waiting Enumeration"
            ;;
        esac
        noise=0
        [ "$point" -eq 2 ] && noise=$((RANDOM % 4 + 1))
        for ((n = 0; n < noise; ++n)); do
            if [ "$dfuPlugged" -eq 0 ]; then
                echo "plug dfu:model=tarrow"
                dfuPlugged=2
            elif [ "$dfuPlugged" -eq 2 ]; then
                echo "unplug 2"
                dfuPlugged=1
            else
                echo "replug 2"
                dfuPlugged=2
            fi
        done
        if [ $((RANDOM % 4)) -ne 0 ]; then
            echo "unplug 1"
            spcPresent=0
            # Put straight back only among the blocks, and only once the SPC object has seen it
            # go: there the download's wait for upgrade idle ends when the printer is found
            # again, so the lines come in one order. Elsewhere it stays out until the workflow
            # has ended.
            if [ "$point" -ge 1 ] && [ "$point" -le 2 ] && [ $((RANDOM % 2)) -eq 0 ]; then
                echo "wait Device Removed"
                echo "replug 1"
                echo "wait Device in Upgrade Idle mode"
                spcPresent=1
            fi
        fi
        # The workflow's end, whatever became of the download: an interrupted one ends on its
        # failure, never on the line that calls the update complete, so the lamp going out marks it.
        echo "expect-lamp off"
        # The next download starts with the SPC printer alone on the bus and found again: it has
        # been out since before that line, so the lines of its finding come after it.
        if [ "$dfuPlugged" -eq 2 ]; then
            echo "unplug 2"
            dfuPlugged=1
        fi
        if [ "$spcPresent" -eq 0 ]; then
            echo "replug 1"
            echo "wait SPC Class USB Device Detected..Waiting Enumeration"
            echo "wait Device in Upgrade Idle mode"
            spcPresent=1
        fi
    done
    cat <<EOF
note soak: final download
wait soak: final download
file $dir/final.sha
answer yes
press download-bsp
wait SPC Boot Mode detected - Sending BSP image
timeout 120
wait File downloaded
wait BSP update is complete
expect-printer 1 face=spc image=bsp bsp=v12
quit
EOF
}

crashes=0 hangs=0 sanitizer=0 wrong=0 other=0 passed=0
for ((r = 1; r <= rounds; ++r)); do
    roundSeed=$((seed + r))
    RANDOM=$roundSeed
    dir=$out/round-$roundSeed
    rm -rf "$dir"
    mkdir -p "$dir/xdg"
    chmod 700 "$dir/xdg"
    if [ "$face" = dfu ]; then
        poll=$((20 + RANDOM % 80))  # ms per download block: how long each download lasts
        spec="dfu:model=pelling,mode=dfu,count=$printers,transfer=64,busy=1,poll=$poll"
        make_script_dfu >"$dir/round.kscript"
        success="Download completed successfully"
    else
        delay=$((50 + RANDOM % 250))  # the printer's ms per block: how long each download lasts
        spec="spc:model=pelling,state=2,bsp=,block=64,delay=$delay"
        make_sha "$dir/boot.sha" "<KMK1|boot|R4 BOOT v02|2009-12-18>"
        make_sha "$dir/final.sha" "<KMK1|bsp|R4 BSP v12|2010-07-01>"
        make_script_spc "$dir" >"$dir/round.kscript"
        success="BSP update is complete"
    fi
    echo "--sim '$spec'" >"$dir/args"
    # The SPC waits are the design's, in seconds: 50 for a block a printer that went never
    # answers, 26 for upgrade idle, 10 before a printer that went is looked for and 5 to let it
    # settle. The SPC rounds run them five times faster (the printer's block time too).
    scale=1
    [ "$face" = spc ] && scale=5
    (cd "$bin" && XDG_RUNTIME_DIR=$dir/xdg XDG_CONFIG_HOME=$dir/xdg \
        timeout -k 5 "$limit" ./KESTRUN --headless --trace-stdout --time-scale "$scale" --sim "$spec" \
        --script "$dir/round.kscript" >"$dir/output.txt" 2>&1)
    status=$?

    verdict=ok
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        verdict=hang; ((hangs++))
    elif [ "$status" -gt 128 ]; then
        verdict="crash (signal $((status - 128)))"; ((crashes++))
    fi
    if grep -qE "ERROR: AddressSanitizer|runtime error:|LeakSanitizer" "$dir/output.txt"; then
        [ "$verdict" = ok ] && verdict=sanitizer
        ((sanitizer++))
    fi
    if [ "$verdict" = ok ]; then
        # Status 0: every step held, the final expect-printer of an SPC round among them.
        if [ "$status" -eq 0 ] && sed -n '/soak: final download/,$p' "$dir/output.txt" | grep -q "$success"; then
            ((passed++))
        elif [ "$status" -eq 0 ] || [ "$status" -eq 3 ]; then
            verdict="wrong result (status $status)"; ((wrong++))
        else
            verdict="failed to start (status $status)"; ((other++))
        fi
    fi
    if [ "$verdict" = ok ]; then
        [ -n "${SOAK_KEEP:-}" ] || rm -rf "$dir"
    else
        echo "round $r (seed $roundSeed): $verdict; kept $dir"
        grep -m3 -E "KESTRUN script:|ERROR: AddressSanitizer|runtime error:|LeakSanitizer" "$dir/output.txt" | sed 's/^/    /'
    fi
done

echo
echo "soak: seed $seed, rounds $rounds, passed $passed, crashes $crashes, hangs $hangs," \
    "sanitizer reports $sanitizer, wrong results $wrong, failed to start $other"
[ $((crashes + hangs + sanitizer + wrong + other)) -eq 0 ]
