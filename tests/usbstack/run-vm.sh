#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Boots the test VM once and runs GUEST_SCRIPT inside the host's root, against the real
# kernel USB stack. The guest writes its reports into RESULTS_DIR (shared writable with the
# VM); the exit status of the guest script becomes ours. Any failure to boot is an error.
# usage: run-vm.sh [--system DISK_IMAGE] VM_DIR RESULTS_DIR GUEST_SCRIPT [TIMEOUT_SECONDS]
# The guest sees the host's files at their own paths, except below /run, /dev, /proc and /sys,
# where it has its own; below /tmp it sees only the project and the guest script's folder.
# With --system the VM boots the Debian root on DISK_IMAGE with systemd as init (the image is
# left unchanged): the host's files are below /host there, the results folder is at its own
# path, and systemd runs "bash /host/GUEST_SCRIPT RESULTS_DIR" as a service, which ends the VM
# with its status (the isa-debug-exit port, as tests/usbstack/vm/init does).
set -euo pipefail

system=()
if [ "${1:-}" = --system ]; then
  system=("$(cd "$(dirname "$2")" && pwd)/$(basename "$2")")
  shift 2
fi
vm_dir=$(cd "$1" && pwd)
results=$2
guest=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
project=$(cd "$(dirname "$0")/../.." && pwd)
limit=${4:-600}

for f in vmlinux initramfs.cpio.gz; do
  [ -s "$vm_dir/$f" ] || { echo "run-vm: $vm_dir/$f missing: run scripts/prepare-vm.sh" >&2; exit 1; }
done
rm -rf "$results"
mkdir -p "$results"
results=$(cd "$results" && pwd)
for path in "$results" "$guest"; do
  case $path in
    /run/* | /dev/* | /proc/* | /sys/*)
      echo "run-vm: $path is hidden inside the VM; use a folder such as build/" >&2
      exit 1
      ;;
  esac
done

boot=()
command_line="console=ttyS0 quiet panic=-1 PELLORA_GUEST=$guest PELLORA_RESULTS=$results PELLORA_KEEP=$project:${guest%/*}"
if [ ${#system[@]} -eq 1 ]; then
  boot=(-drive "file=${system[0]},format=raw,if=virtio,snapshot=on")
  command_line+=" PELLORA_SYSTEM=/dev/vda systemd.run=\"/bin/bash /host$guest $results\""
fi

start=$(date +%s%N)
set +e
timeout --kill-after=10 "$limit" qemu-system-x86_64 \
  -M pc -accel tcg -smp 1 -m 1536 -cpu max \
  -bios /usr/share/qemu/qboot.rom \
  -kernel "$vm_dir/vmlinux" -initrd "$vm_dir/initramfs.cpio.gz" \
  -append "$command_line" "${boot[@]}" \
  -display none -no-reboot -nic none \
  -serial "file:$results/console.log" -monitor none \
  -device isa-debug-exit,iobase=0xf4,iosize=4 \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$results,mount_tag=results,security_model=none"
qemu_rc=$?
set -e
echo "run-vm: the VM ran for $((($(date +%s%N) - start) / 1000000)) ms"

fail() {
  echo "run-vm: $*" >&2
  echo "---- VM console (last lines) ----" >&2
  tail -n 40 "$results/console.log" >&2 || true
  echo >&2
  exit 1
}
case $qemu_rc in
  0) fail "the guest crashed (kernel panic or power-off without a status)" ;;
  124 | 137) fail "the VM did not finish within $limit s" ;;
esac
[ $((qemu_rc % 2)) -eq 1 ] || fail "QEMU failed with exit code $qemu_rc"
status=$(((qemu_rc - 1) / 2))
[ "$status" -ne 125 ] || fail "the VM could not set up its file systems or modules"
exit "$status"
