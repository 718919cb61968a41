#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once plainly, once under ASan + UBSan,
# once under ThreadSanitizer. Each stage prints how long it took.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
scripts/deps.sh
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp

stage_start=$SECONDS
stage() {
  [ -n "${stage_name:-}" ] && echo "-- $stage_name: $((SECONDS - stage_start)) s"
  stage_name=$1
  stage_start=$SECONDS
  [ -n "$stage_name" ] && echo "== $stage_name"
  return 0
}

stage "layers"
scripts/check_layers.sh

stage "plain build"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600 -LE '^(matrix|kernel)$'
# The Full Upgrade fault matrix (label "matrix") runs here only: each row is a whole upgrade on the
# simulated bus, one at a time, about 9 minutes in all; its rows keep the design's fixed pauses,
# scaled, against real re-enumeration, so a row that loses that race on a loaded machine gets one
# more try (a row that fails twice fails the run).
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600 -L '^matrix$' \
  --repeat until-pass:2

# The printers on a real Linux kernel (label "kernel"): each scenario boots a QEMU guest that
# enumerates simulated printers over usbredir (docs/real-devices.md). Plain build only: under the
# sanitizers the guest would only run the same programs slower, so those stages leave it out.
stage "kernel guest (plain build)"
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600 -L '^kernel$'

stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTRUN_SANITIZE=ON
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" --timeout 900 -LE '^(matrix|kernel)$'

# The first report ends the test program, so a race fails its test. The suites that start Qt or
# run under umockdev (labels "qt", "umockdev") run apart with scripts/tsan.supp, which names only
# those libraries, built without ThreadSanitizer; the others run with no suppression at all.
stage "ThreadSanitizer build"
scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUN_TSAN=ON
tsan_options=halt_on_error=1:second_deadlock_stack=1
TSAN_OPTIONS=$tsan_options \
  ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" --timeout 900 -LE '^(qt|umockdev|matrix|kernel)$'
TSAN_OPTIONS=$tsan_options:suppressions=$root/scripts/tsan.supp \
  ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" --timeout 900 -L '^(qt|umockdev)$' -LE '^(matrix|kernel)$'
stage ""
