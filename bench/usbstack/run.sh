#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Measures request round trips and the wall time of PLW /N=... /S=on on the real kernel USB
# stack: builds the release preset, boots the test VM once and prints the benchmark's table.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset release >/dev/null
cmake --build --preset release --target usbstack_bench pellora_gadget PLW >/dev/null
bash scripts/prepare-vm.sh build/vm >/dev/null
results=build/release/bench/usbstack/vm-results
status=0
bash tests/usbstack/run-vm.sh build/vm "$results" build/release/bench/usbstack/guest.sh 1200 || status=$?
cat "$results/bench.txt"
exit "$status"
