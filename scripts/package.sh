#!/usr/bin/env bash
# scripts/package.sh [BUILD_DIR]: builds the Debian package of KESTRUN (docs/install.md) in
# BUILD_DIR (default build; configured without tests if new), then checks it with lintian.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
"$root/scripts/deps.sh"
if [ ! -f "$root/$dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUN_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$root/$dir" -j "$(nproc)" --target package
for deb in "$root/$dir"/package/*.deb; do
  echo "== $deb"
  lintian --fail-on error "$deb"
done
