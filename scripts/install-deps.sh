#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every Debian package the build, the demo and the tests need.
# Idempotent and non-interactive; safe to run as often as you like (as root).
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  # device access over libusb 0.1, hot-plug events
  libusb-dev libudev-dev
  # the session-bus client of PLW
  libsystemd-dev
  # the MQTT bridge, and the broker and clients its tests talk to
  libmosquitto-dev mosquitto mosquitto-clients
  # the bridge's discovery JSON (header-only)
  nlohmann-json3-dev
  # the bridge's tests: their MQTT client, a test CA, the private network's loopback
  python3 python3-paho-mqtt openssl iproute2
  # the windowed programs
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # the tray's session-bus connection, past what Qt sets (libdbus's received-size limit)
  libdbus-1-dev
  # the tray's wait for a late XEmbed notification area
  libxcb1-dev
  # unit tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind strace
  # objcopy, which takes the version data out of the program files
  binutils
  # desktop tests
  xvfb xdotool trayer imagemagick libx11-dev x11-utils xfce4-panel dbus dbus-x11 fonts-dejavu-core
  # the Wayland test: a headless compositor and Qt's Wayland platform
  weston qt6-wayland
  # another program on the tray's session bus (floods, odd calls, its name taken first), and
  # the desktop tests' notification service
  python3-dbus python3-gi
  # the session manager that ends the tray application in a desktop test
  libsm-dev
  # closest installed match of the serializer's 8-point dialog font
  fonts-liberation2
  # renders the artwork's SVG sources (artwork/render.sh)
  librsvg2-bin
  # real USB stack tests; the disk of the Debian system they boot
  qemu-system-x86 qemu-utils busybox-static cpio xz-utils e2fsprogs
  # packaging tests
  debootstrap lintian desktop-file-utils appstream python3-debian man-db groff-base udev fakeroot
  dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

export DEBIAN_FRONTEND=noninteractive
apt_opts=(-o DPkg::Lock::Timeout=600 -y -q)
apt-get "${apt_opts[@]}" update
apt-get "${apt_opts[@]}" install --no-install-recommends "${missing[@]}"
