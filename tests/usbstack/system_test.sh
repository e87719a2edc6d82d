#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The CTest side of the installed package on a real systemd: one VM boot of the Debian system
# on DISK runs the guest script, whose checks are shown here. A VM that does not boot, or a
# guest that reports no checks, is a failure.
# usage: system_test.sh VM_DIR DISK RESULTS_DIR GUEST_SCRIPT
set -uo pipefail
here=$(dirname "$0")
results=$3

bash "$here/run-vm.sh" --system "$2" "$1" "$results" "$4" 900
status=$?
echo "---- guest checks ----"
cat "$results/system_guest.log" 2>/dev/null || echo "(none)"
for unit in system user; do
    echo "---- systemd-analyze security of the $unit unit ----"
    tail -n 1 "$results/security-$unit.txt" 2>/dev/null || echo "(none)"
done
grep -q '^ok: ' "$results/system_guest.log" 2>/dev/null ||
    { echo "system_test: the guest reported no checks" >&2; exit 1; }
[ "$status" -eq 0 ] || { echo "system_test: the VM run failed with status $status" >&2; exit 1; }
