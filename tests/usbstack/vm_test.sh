#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The CTest side of the USB stack tests: one VM boot runs every guest test, then its report is
# checked here. A VM that does not boot, or a report that is missing, is a failure.
# usage: vm_test.sh VM_DIR RESULTS_DIR GUEST_SCRIPT
set -uo pipefail
here=$(dirname "$0")
results=$2

bash "$here/run-vm.sh" "$1" "$results" "$3" 1200
status=$?
echo "---- guest test log ----"
cat "$results/guest_tests.log" 2>/dev/null || echo "(none)"
[ "$status" -eq 0 ] || { echo "vm_test: the VM run failed with status $status" >&2; exit 1; }

report=$results/guest_tests.xml
summary=$(grep -m1 -o '<testsuites [^>]*>' "$report" 2>/dev/null)
[ -n "$summary" ] || { echo "vm_test: no test report in $report" >&2; exit 1; }
attribute() { sed -n "s/.* $1=\"\([0-9]*\)\".*/\1/p" <<<"$summary"; }
tests=$(attribute tests) failures=$(attribute failures) errors=$(attribute errors)
echo "vm_test: $tests guest tests, $failures failures, $errors errors"
[ "${tests:-0}" -gt 0 ] && [ "$failures" = 0 ] && [ "$errors" = 0 ]
