#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The production PLW loads the system's libusb 0.1 at run time and carries no simulator code.
set -euo pipefail
plw=$1
# Read first, so that a tool that fails fails the test rather than a search.
dynamic=$(readelf -d "$plw")
symbols=$(nm -C --defined-only "$plw")
grep -q 'NEEDED.*\[libusb-0\.1\.so\.4\]' <<<"$dynamic" || { echo "PLW does not load libusb-0.1.so.4"; exit 1; }
# libusb's code is its C functions (usb_open); C++ symbols that only name its types are ours.
if grep -E 'sim::| [A-Za-z] usb_[A-Za-z0-9_]*$' <<<"$symbols"; then
    echo "PLW contains the simulator's or libusb's code"; exit 1
fi
if grep -aq 'pellora-sim-bus' "$plw"; then echo "PLW contains the simulator's state format"; exit 1; fi
