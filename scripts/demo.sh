#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is needed, builds the release build, and shows PLW at work on a virtual bus:
# three switches and a foreign device, served by the simulated libusb in build/release/sim.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target PLW pellora-sim usb_sim

demo=$PWD/build/demo
rm -rf "$demo"
mkdir -p "$demo/installed" "$demo/sys"
export PELLORA_SIM_BUS=$demo/bus              # the virtual bus
export PELLORA_INSTALLED_DIR=$demo/installed  # stands in for /var/lib/pellora/installed
export PELLORA_SYSFS_ROOT=$demo/sys           # no real switch joins the demo

sim=build/release/sim/pellora-sim
"$sim" create
"$sim" add-switch serial=KV000001 'name=Desk lamp' >/dev/null
"$sim" add-switch serial=KV000002 'name=Coffee machine' on=yes >/dev/null
"$sim" add-switch serial=KV000003 type=1 >/dev/null
"$sim" add-device vendor=046d product=c52b >/dev/null
touch "$demo/installed/KV000001" "$demo/installed/KV000002" "$demo/installed/KV000003"

plw() {
    echo "\$ PLW $*"
    local code=0
    LD_LIBRARY_PATH=$PWD/build/release/sim build/release/cli/PLW "$@" || code=$?
    echo "(exit code $code)"
    echo
}

plw /L /A
plw /N=KV000001 /S=on
plw /N=KV000001
plw /N=KV000009 /S=off
echo "The virtual switch KV000001 is now on: $("$sim" get 1 on)"
echo "Its traffic is in $demo/bus.log; the bus is in $demo/bus (see README.md)."
