#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Prepares the disk of the Debian system that the USB stack VM boots with systemd as init
# (run-vm.sh --system): a clean Debian 12 root with the package's dependencies, systemd, udev,
# D-Bus with user sessions, Debian's mosquitto broker and clients, and jq for reading the
# discovery configs. The package itself is built here and installed by the test, inside the
# running system. The disk is cached as VM_DIR/system.img by the root it was made from.
# usage: prepare-system-disk.sh VM_DIR [DEBIAN_MIRROR]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: building a Debian root needs root"
    exit 77
fi

vm_dir=${1:-build/vm}
mirror=${2:-http://deb.debian.org/debian}
mkdir -p "$vm_dir"
vm_dir=$(cd "$vm_dir" && pwd)

mapfile -t built < <(bash scripts/debian-root.sh "$PWD" system "$mirror" \
    systemd udev dbus dbus-user-session libpam-systemd mosquitto mosquitto-clients jq)
[ ${#built[@]} -eq 2 ] || exit 1
root_tar=${built[1]}

image=$vm_dir/system.img
# The image holds that root as this script sets it up.
stamp="$(basename "$root_tar") $(sha256sum "$0" | cut -c1-16)"
if [ "$(cat "$vm_dir/system.stamp" 2>/dev/null)" != "$stamp" ] || [ ! -s "$image" ]; then
    root=$(mktemp -d "$vm_dir/system.XXXXXX")
    trap 'rm -rf "$root" "$image.new"' EXIT
    tar -C "$root" -xf "$root_tar"
    # Booted every time as the same machine that has been set up once.
    od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$root/etc/machine-id"
    echo >>"$root/etc/machine-id"
    # The names the Debian installer gives: the broker is "localhost" by default.
    echo pellora-vm >"$root/etc/hostname"
    printf '127.0.0.1\tlocalhost\n127.0.1.1\tpellora-vm\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
        >"$root/etc/hosts"
    mkdir -p "$root/host"
    # Room for the package, the journal and what the test writes.
    size=$(($(du -sm "$root" | cut -f1) + 512))
    truncate -s "${size}M" "$image.new"
    mkfs.ext4 -q -F -L system -d "$root" "$image.new"
    mv "$image.new" "$image"
    echo "$stamp" >"$vm_dir/system.stamp"
fi
echo "prepare-system-disk: $image ready ($stamp)"
