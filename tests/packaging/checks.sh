# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# The packaging tests' way of reporting: each check prints "ok" or "FAILED" with its name, and
# the test ends with the count of failures, failing when there is one. Sourced, not run.

failures=0
check() {
    local name=$1
    shift
    if "$@"; then
        echo "ok: $name"
    else
        echo "FAILED: $name"
        failures=$((failures + 1))
    fi
}

end_checks() {
    echo "$failures failed"
    [ "$failures" -eq 0 ]
}
