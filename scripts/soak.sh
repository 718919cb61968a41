#!/usr/bin/env bash
# scripts/soak.sh ROUNDS [SEED]: the hotplug soak (on demand, not in CI; docs/fuzzing.md).
#
# Each round starts KESTRUN headless with four simulated Pelling printers in DFU mode and a script
# made for that round: one to three downloads, each to one printer alone on the bus, with other
# printers pulled out and put back while it runs and, mostly, the downloading printer itself
# pulled out and put back; then a download to a printer kept healthy for it, which must succeed.
# Every round runs under a kill time-out.
#
# Counts crashes (ended by a signal), hangs (killed by the time-out), sanitizer reports and wrong
# results (the last download not reporting success), prints them, and keeps the folder of every
# failing round (its script and output) under build-soak/. The randomness comes from SEED (printed
# at the start; SOAK_SEED or the second argument gives it): round R uses SEED+R, so one round is
# run again with `scripts/soak.sh 1 $((SEED+R-1))`. SOAK_KEEP=1 keeps every round's folder,
# SOAK_LIMIT the time-out of a round in seconds (90). Exit status 1 when any round failed.
set -uo pipefail
rounds=${1:?usage: scripts/soak.sh ROUNDS [SEED]}
seed=${2:-${SOAK_SEED:-$(( $(date +%s) % 1000000 ))}}
limit=${SOAK_LIMIT:-90}  # seconds per round
root=$(cd "$(dirname "$0")/.." && pwd)

bin=$root/build/bin
[ -x "$root/build-asan/bin/KESTRUN" ] && bin=$root/build-asan/bin
[ -x "$bin/KESTRUN" ] || { echo "soak: no KESTRUN in build-asan/bin or build/bin; build first" >&2; exit 2; }
firmware=$bin/firmware/SamplePellingApp.dfu
out=$root/build-soak
mkdir -p "$out"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp
export QT_QPA_PLATFORM=offscreen

echo "soak: $rounds rounds, seed $seed, $bin/KESTRUN"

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
make_script() {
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

crashes=0 hangs=0 sanitizer=0 wrong=0 other=0 passed=0
for ((r = 1; r <= rounds; ++r)); do
    roundSeed=$((seed + r))
    RANDOM=$roundSeed
    dir=$out/round-$roundSeed
    rm -rf "$dir"
    mkdir -p "$dir/xdg"
    chmod 700 "$dir/xdg"
    poll=$((20 + RANDOM % 80))  # ms per download block: how long each download lasts
    spec="dfu:model=pelling,mode=dfu,count=$printers,transfer=64,busy=1,poll=$poll"
    make_script >"$dir/round.kscript"
    echo "--sim '$spec'" >"$dir/args"
    (cd "$bin" && XDG_RUNTIME_DIR=$dir/xdg XDG_CONFIG_HOME=$dir/xdg \
        timeout -k 5 "$limit" ./KESTRUN --headless --trace-stdout --time-scale 1 --sim "$spec" \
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
        if [ "$status" -eq 0 ] && sed -n '/soak: final download/,$p' "$dir/output.txt" | grep -q "Download completed successfully"; then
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
