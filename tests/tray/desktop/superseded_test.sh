#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The production PLW through the production Pellora (offscreen, on a private session bus and
# the simulated bus) with a 6 s minimum interval, longer than any other call to the tray may
# take: a command within the interval waits for its end and is carried out; one that a later
# command takes the place of is not carried out, and PLW says so: its failure lines, one line
# on stderr, code 3. Nothing is told that did not happen.
# Usage: superseded_test.sh PELLORA PLW SIM_TOOL SIM_LIBRARY_DIR ARTEFACTS
set -euo pipefail

if [ "${TRAY_SUPERSEDED_SESSION:-}" != 1 ]; then
    exec env TRAY_SUPERSEDED_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi

pellora=$1 plw=$2 sim_tool=$3 sim_library_dir=$4 artefacts=$5
here=$(cd "$(dirname "$0")" && pwd)

pellora_pid= monitor_pid= waiting_pid=
running_helpers() { echo $waiting_pid $pellora_pid $monitor_pid; }
source "$here/../../support/session.sh"

lamp=$(sim add-switch serial=KV000001 name='Desk lamp')
touch installed/KV000001
printf '%s\r\n' '[Main]' 'info=0' '[Switch]' 'n=1' '1=KV000001' '[MinimumInterval]' \
    'KV000001=6000' >config/Pellora.ini

# PLW as a user runs it; out, err and status hold what it gave. The PLW_OUT prefix keeps the
# files of a PLW in the background apart.
plw() {
    local name=${PLW_OUT:-plw}
    status=0
    LD_LIBRARY_PATH=$sim_library_dir "$plw" "$@" >"$name.out" 2>"$name.err" || status=$?
    out=$(cat "$name.out") err=$(cat "$name.err")
}
expect_plw() { # EXPECTED_OUTPUT EXPECTED_STATUS
    [ "$out" = "$1" ] || fail "PLW printed '$out', expected '$1'"
    [ "$status" = "$2" ] || fail "PLW ended with $status, expected $2"
}
# The switchings sent to the lamp since the log was cleared, as "value=0" or "value=1" lines.
switchings() {
    sim log | grep "^usb_control_msg dev=$lamp .* request=1 " | grep -o 'value=[01]' || true
}

# The calls that reach the tray, to know when a PLW in the background is waiting there.
dbus-monitor --session "type='method_call',interface='example.pellora.Pellora1',member='SetState'" \
    >calls.log 2>&1 &
monitor_pid=$!
set_state_calls() { grep -c 'member=SetState' calls.log || true; }

QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=suppressions=$here/../../support/qt_dbus_leaks.supp \
    LD_LIBRARY_PATH=$sim_library_dir "$pellora" >pellora.log 2>&1 &
pellora_pid=$!
wait_until '[ "$(sim get "$lamp" holder | cut -d/ -f1)" = "$pellora_pid" ]'
wait_until 'busctl --user status example.pellora.Pellora1 >/dev/null 2>&1'

# The first command is carried out at once and starts the interval.
plw /N=KV000001 /S=on
expect_plw "Desk lamp turned on" 0

# Within the interval a command waits for its end, however long that is, and is carried out.
sim clear-log
plw /N=KV000001 /S=off
expect_plw "Desk lamp turned off" 0
[ "$(switchings)" = value=0 ] || fail "switchings: $(switchings)"
[ "$(sim get "$lamp" on)" = no ] || fail "the lamp is not off"

# A waiting command that a later one takes the place of: never carried out, never "turned on".
sim clear-log
calls=$(set_state_calls)
(
    PLW_OUT=superseded plw /N=KV000001 /S=on
    echo "$status" >superseded.status
) &
waiting_pid=$!
wait_until '[ "$(set_state_calls)" -gt "$calls" ]'
plw /N=KV000001 /S=off
expect_plw "Desk lamp turned off" 0
wait "$waiting_pid"
waiting_pid=
out=$(cat superseded.out) err=$(cat superseded.err) status=$(cat superseded.status)
expect_plw "Changing switch with serial number KV000001 failed!
Error: Switch not installed or not available!" 3
[ "$err" = "PLW: switch KV000001 was not changed: a later command took the place of this one" ] ||
    fail "stderr of the superseded PLW: '$err'"
[ "$(switchings)" = value=0 ] || fail "switchings: $(switchings)"
[ "$(sim get "$lamp" on)" = no ] || fail "the superseded command turned the lamp on"
echo "superseded passed"
