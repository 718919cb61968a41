#!/usr/bin/env bash
# Installs what is missing, builds, and starts KESTRUN from the output folder on the simulated printer.
# Without a display it runs headless and prints the trace; extra arguments go to KESTRUN.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
scripts/deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUN_BUILD_TESTS=OFF
cd build/bin
args=(--sim "${KESTRUN_SIM:-dfu}")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  args+=(--headless --trace-stdout)
fi
exec ./KESTRUN "${args[@]}" "$@"
