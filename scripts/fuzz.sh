#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS]: builds every fuzz target with clang in build-fuzz/, prepares each
# corpus from the seeds, runs the targets one after the other for SECONDS each (default 600) and
# prints runs, coverage and the outcome per target. Exit status 1 when any target found a crash.
# Logs: build-fuzz/fuzz/logs/; reproducers: build-fuzz/fuzz/artifacts/TARGET/ (docs/fuzzing.md).
set -uo pipefail
seconds=${1:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-fuzz
bin=$out/fuzz/bin
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

command -v clang++ >/dev/null || "$root/scripts/deps.sh"
export CCACHE_NOHASHDIR=1 CCACHE_BASEDIR=$root
CC=clang CXX=clang++ cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTRUN_BUILD_FUZZ=ON -DKESTRUN_BUILD_TESTS=OFF >/dev/null || exit 2
# The support files (sample firmware of every kind) seed the firmware targets.
cmake --build "$out" -j "$jobs" --target kestrun_fuzz kestrun_support_files >"$out/fuzz-build.log" 2>&1 || {
    tail -30 "$out/fuzz-build.log"
    exit 2
}

# Seeds: what the build made, the end-to-end scripts, and what the seed writer makes.
seeds=$out/fuzz/seeds
rm -rf "$seeds"
mkdir -p "$seeds/firmware" "$seeds/script"
"$bin/kestrun_fuzz_seeds" "$seeds" || exit 2
cp "$out"/bin/*.sha "$out"/bin/*.dfu "$out"/bin/firmware/* "$seeds/firmware/" 2>/dev/null
cp "$root"/tests/e2e/*.kscript.in "$seeds/script/"
# The --sim specs the end-to-end tests start with.
grep -o -- '--sim [^ "]*' "$root/tests/e2e/CMakeLists.txt" | sed 's/^--sim //' | sort -u |
    while read -r spec; do printf '%s' "$spec" >"$seeds/sim_option/e2e-$(echo "$spec" | md5sum | cut -c1-8)"; done

# target, seed folder, longest input
targets=(
    "kestrun_fw_files_fuzz firmware 4096"
    "kestrun_fw_convert_fuzz firmware 4096"
    "kestrun_spc_fuzz spc 1024"
    "kestrun_hid_report_descriptor_fuzz hid_report_descriptor 1024"
    "kestrun_sim_option_fuzz sim_option 512"
    "kestrun_script_fuzz script 4096"
    "kestrun_driver_ioctl_fuzz driver_ioctl 512"
    "kestrun_recording_fuzz recording 8192"
)

mkdir -p "$out/fuzz/logs"
summary=()
failed=0
for entry in "${targets[@]}"; do
    read -r target seedDir maxLen <<<"$entry"
    corpus=$out/fuzz/corpus/$target
    artifacts=$out/fuzz/artifacts/$target
    log=$out/fuzz/logs/$target.log
    # The corpus grows from run to run, the seeds are put back each time; reproducers are this
    # run's only.
    rm -rf "$artifacts"
    mkdir -p "$corpus" "$artifacts"
    cp "$seeds/$seedDir"/* "$corpus/" 2>/dev/null
    echo "== $target: ${seconds}s"
    # A hang past -timeout and a run that outlives its time by much are findings too; the outer
    # time-out only guards against the fuzzer itself not ending.
    timeout -k 10 $((seconds + 120)) "$bin/$target" -max_total_time="$seconds" -max_len="$maxLen" -timeout=30 \
        -rss_limit_mb=2048 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1
    status=$?
    runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -1)
    if [ -z "$runs" ]; then runs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#'); fi
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    if [ "$status" -eq 0 ] && grep -q '^Done' "$log"; then
        result=clean
    else
        result="FOUND (status $status, see $log)"
        failed=1
        ls "$artifacts" 2>/dev/null | sed 's/^/    reproducer: /'
    fi
    summary+=("$(printf '%-38s runs %-10s cov %-6s ft %-6s %s' "$target" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$result")")
done

# The script parser's time follows the length of its input and grows no faster: the fuzzer's
# inputs are short (max_len), so the longest scripts are timed here, each within a budget
# (-timeout, seconds, as libFuzzer runs one given input): a 2 MiB line, and 1 MiB of the longest
# lines, of words and of blanks.
long=$out/fuzz/long-scripts
rm -rf "$long"
mkdir -p "$long"
repeat() { head -c "$2" /dev/zero | tr '\0' "$1"; }
{ printf 'note '; repeat x 2097152; } >"$long/one-line"
line="note $(repeat x 4091)"
words="answer$(for _ in $(seq 1022); do printf ' yes'; done)"
blanks="$(repeat ' ' 4090)note x"
for i in $(seq 256); do printf '%s\n' "$line"; done >"$long/longest-lines"
for i in $(seq 256); do printf '%s\n' "$words"; done >"$long/words"
for i in $(seq 256); do printf '%s\n' "$blanks"; done >"$long/blanks"
log=$out/fuzz/logs/kestrun_script_fuzz-long.log
timeout -k 10 300 "$bin/kestrun_script_fuzz" -timeout=20 -rss_limit_mb=2048 "$long"/* >"$log" 2>&1
status=$?
if [ "$status" -eq 0 ]; then
    result=clean
else
    result="FOUND (status $status, see $log)"
    failed=1
fi
summary+=("$(printf '%-38s inputs %-8s %s' "kestrun_script_fuzz long scripts" "$(ls "$long" | wc -l)" "$result")")

echo
printf '%s\n' "${summary[@]}"
exit $failed
