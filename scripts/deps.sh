#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is missing.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev zlib1g-dev
  clang libclang-rt-dev
  xvfb xauth
  libusb-1.0-0-dev libumockdev-dev umockdev
  dfu-util
  qemu-system-x86 libusbredirparser-dev udev
  dpkg-dev file lintian
  ansible-core yamllint pyflakes3 pycodestyle
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Debian's kernel for the guest scenarios (tests/kernel), unpacked into a cache folder, never
# installed; fetched once.
root=$(cd "$(dirname "$0")/.." && pwd)
kernel=$("$root/tests/kernel/kernel-cache.sh") || echo "deps: the guest kernel is not available ($kernel): the kernel tests will skip"
