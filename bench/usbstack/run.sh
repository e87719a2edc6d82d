#!/usr/bin/env bash
# Runs the USB stack benchmark in the test VM and prints its figures. Use an optimised build:
#   cmake --preset release && cmake --build --preset release --target usbstack_bench
#   bash bench/usbstack/run.sh [build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
bash scripts/prepare-vm.sh build/vm
status=0
bash tests/usbstack/run-vm.sh build/vm "$build/bench/usbstack/vm-results" "$build/bench/usbstack/guest.sh" 1200 || status=$?
cat "$build/bench/usbstack/vm-results/bench.txt"
exit "$status"
