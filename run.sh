#!/usr/bin/env bash
# Installs what is missing, builds, and starts KESTRUN from the output folder on the simulated printer.
# Without a display it runs headless and prints the trace; extra arguments go to KESTRUN.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
scripts/deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUN_BUILD_TESTS=OFF
cd build/bin
# Qt and the single-instance lock want a private runtime folder; headless sessions often lack one.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="/tmp/kestrun-runtime-$(id -u)"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi
args=(--sim "${KESTRUN_SIM:-spc:model=pelling}")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  args+=(--headless --trace-stdout)
fi
exec ./KESTRUN "${args[@]}" "$@"
