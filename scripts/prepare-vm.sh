#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Prepares the virtual machine of the USB stack tests: Debian's own kernel (unpacked, never
# installed) and a small busybox initramfs that loads the USB gadget modules and runs a
# command from the host's read-only root, or boots a Debian system from a disk. Both are
# cached under build/vm.
set -euo pipefail
cd "$(dirname "$0")/.."

vm_dir=${1:-build/vm}
init_script=tests/usbstack/vm/init
# Load order matters: each module needs the ones before it. The disk and ext4 carry the
# booted Debian system (run-vm.sh --system).
modules=(virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci
         9pnet 9pnet_virtio netfs fscache 9p
         virtio_blk crc16 mbcache jbd2 crc32c_generic ext4
         usb-common usbcore usbmon udc-core dummy_hcd configfs libcomposite usb_f_fs)

kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n1
}
kernel_package=$(kernel_package)
if [ -z "$kernel_package" ]; then # no package lists yet
  apt-get -q -o DPkg::Lock::Timeout=600 update >/dev/null
  kernel_package=$(kernel_package)
fi
if [ -z "$kernel_package" ]; then
  echo "prepare-vm: cannot tell which kernel package linux-image-amd64 stands for" >&2
  exit 1
fi

mkdir -p "$vm_dir"
vm_dir=$(cd "$vm_dir" && pwd)

# The cache holds this kernel with these modules.
stamp="$kernel_package: ${modules[*]}"
if [ "$(cat "$vm_dir/stamp" 2>/dev/null)" != "$stamp" ] || [ ! -s "$vm_dir/vmlinux" ]; then
  work=$(mktemp -d "$vm_dir/unpack.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # The folder may lie where apt's own download user cannot reach; root downloads it then.
  (cd "$work" && apt-get download -q -o APT::Sandbox::User=root "$kernel_package" >/dev/null)
  mkdir "$work/root"
  dpkg-deb --fsys-tarfile "$work"/*.deb |
    tar -x -C "$work/root" --wildcards './boot/vmlinuz-*' $(printf "*/%s.ko " "${modules[@]}")

  # The bzImage carries the kernel as one XZ stream; booting it uncompressed saves seconds.
  vmlinuz=$(echo "$work"/root/boot/vmlinuz-*)
  offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -n1 | cut -d: -f1)
  [ -n "$offset" ] || { echo "prepare-vm: no XZ stream in $vmlinuz" >&2; exit 1; }
  tail -c +"$((offset + 1))" "$vmlinuz" >"$work/vmlinux.xz"
  xz -dc --single-stream "$work/vmlinux.xz" >"$work/vmlinux"

  rm -rf "$vm_dir/modules"
  mkdir "$vm_dir/modules"
  for m in "${modules[@]}"; do
    find "$work/root/lib/modules" -name "$m.ko" -exec cp {} "$vm_dir/modules/" \;
    [ -f "$vm_dir/modules/$m.ko" ] || { echo "prepare-vm: module $m missing from $kernel_package" >&2; exit 1; }
  done
  mv "$work/vmlinux" "$vm_dir/vmlinux"
  echo "$stamp" >"$vm_dir/stamp"
fi

# The initramfs is cheap to build, so it always matches the current init script.
initramfs=$(mktemp -d "$vm_dir/initramfs.XXXXXX")
trap 'rm -rf "$initramfs" ${work:+"$work"}' EXIT
mkdir -p "$initramfs"/{bin,dev,proc,sys,host,modules}
cp /bin/busybox "$initramfs/bin/busybox"
ln -s busybox "$initramfs/bin/sh"
install -m 0755 "$init_script" "$initramfs/init"
printf '%s\n' "${modules[@]}" >"$initramfs/modules/order"
cp "$vm_dir"/modules/*.ko "$initramfs/modules/"
(cd "$initramfs" && find . | cpio -o -H newc --quiet | gzip -1) >"$vm_dir/initramfs.cpio.gz.new"
mv "$vm_dir/initramfs.cpio.gz.new" "$vm_dir/initramfs.cpio.gz"
echo "prepare-vm: $vm_dir ready ($kernel_package)"
