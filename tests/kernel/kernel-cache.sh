#!/usr/bin/env bash
# Prints the folder holding Debian's current amd64 kernel, unpacked from its package (boot/ and
# lib/modules/), fetching and unpacking it first when it is not there. The package is never
# installed: `apt-get download` and `dpkg-deb -x` into the cache folder
# ($KESTRUN_KERNEL_CACHE, by default ~/.cache/kestrun/kernel). linux-image-amd64 is resolved to
# the versioned package it depends on; without the package lists the newest unpacked one is used.
# On failure prints why and exits 1.
set -u
cache=${KESTRUN_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrun/kernel}
package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
if [ -z "$package" ]; then
    newest=$(ls -d "$cache"/*/boot 2>/dev/null | sort -V | tail -n 1)
    [ -n "$newest" ] && { dirname "$newest"; exit 0; }
    echo "linux-image-amd64 is not in the package lists (apt-get update)"; exit 1
fi
version=${package#linux-image-}
dir=$cache/$version
if [ ! -f "$dir/boot/vmlinuz-$version" ]; then
    mkdir -p "$cache/download" || { echo "cannot make $cache"; exit 1; }
    (cd "$cache/download" && apt-get download "$package" >/dev/null 2>&1) || { echo "apt-get download $package failed"; exit 1; }
    deb=$(ls "$cache/download/${package}_"*.deb 2>/dev/null | tail -n 1)
    rm -rf "$dir.part" && mkdir -p "$dir.part" && dpkg-deb -x "$deb" "$dir.part" && mv "$dir.part" "$dir" ||
        { rm -rf "$dir.part"; echo "cannot unpack $deb"; exit 1; }
    rm -f "$deb"
fi
echo "$dir"
