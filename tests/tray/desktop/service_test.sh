#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The production Pellora serves its switches on a private session bus, with xfce4-panel as the
# StatusNotifierItem host in Xvfb, on the simulated bus; the production PLW reaches them
# through it: texts, exit codes, the switch's state, the icon and tip the host shows, and the
# signals a monitor sees. Before that, the service's name taken by another program first; then
# floods and odd messages from another program, power cycles and timed ons that finish
# without their caller and survive the tray killed mid-cycle, a switch the tray does not use,
# the serializer borrowing the tray's switch, no session bus, another user's tray, and the tray
# killed between two calls.
# Usage: service_test.sh PELLORA PLW SERIALIZER SIM_TOOL SIM_LIBRARY_DIR ARTEFACTS
set -euo pipefail

if [ "${TRAY_SERVICE_SESSION:-}" != 1 ]; then
    exec env TRAY_SERVICE_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi

pellora=$1 plw=$2 serializer=$3 sim_tool=$4 sim_library_dir=$5 artefacts=$6
here=$(cd "$(dirname "$0")" && pwd)

xvfb_pid= panel_pid= pellora_pid= monitor_pid= other_pids= serializer_pid= squatter_pid=
not_checked=
running_helpers() {
    echo $serializer_pid $squatter_pid $pellora_pid $monitor_pid $other_pids $panel_pid $xvfb_pid
}
source "$here/../../support/session.sh"
source "$here/../../support/sni_host.sh"

lamp=$(sim add-switch serial=KV000001 name='Desk lamp' on=yes)
fan=$(sim add-switch serial=KV000002 type=1)
heater=$(sim add-switch serial=KV000003 name=Heater)
touch installed/KV000001 installed/KV000002 installed/KV000003
# Start state off, end state on: a loan must apply neither, taking the switch back the first.
printf '%s\r\n' '[Main]' 'info=0' '[Switch]' 'n=1' '1=KV000001' '[Startup]' 'KV000001=0' \
    '[Terminate]' 'KV000001=1' >config/Pellora.ini

# PLW as a user runs it; out, err and status hold what it gave.
out= err= status=
plw() {
    status=0
    LD_LIBRARY_PATH=$sim_library_dir "$plw" "$@" >plw.out 2>plw.err || status=$?
    out=$(cat plw.out) err=$(cat plw.err)
}
expect_plw() { # EXPECTED_OUTPUT EXPECTED_STATUS
    [ "$out" = "$1" ] || fail "PLW printed '$out', expected '$1'"
    [ "$status" = "$2" ] || fail "PLW ended with $status, expected $2"
}
opened_by_plw() { sim log | grep -q '^usb_open '; }

# The signals of the service as "StateChanged KV000001 true" lines, since the last mark.
dbus-monitor --session "type='signal',interface='example.pellora.Pellora1'" >monitor.log 2>&1 &
monitor_pid=$!
signal_mark=0
mark_signals() { signal_mark=$(wc -l <monitor.log); }
signals() {
    tail -n +$((signal_mark + 1)) monitor.log |
        awk '/^signal / { match($0, /member=[A-Za-z]+/); name = substr($0, RSTART + 7, RLENGTH - 7) }
        /^ *string "/ { split($0, q, "\""); serial = q[2] }
        /^ *boolean / { print name, serial, $2 }'
}
wait_signal() { wait_until "signals | grep -qx '$1'"; }

bus_client() { /usr/bin/python3 "$here/session_bus_client.py" "$@"; }
name_holder() { busctl --user status example.pellora.Pellora1 2>/dev/null | sed -n 's/^PID=//p'; }

# ---- The service's name taken first: the tray says by whom, and takes it once it is free ----
/usr/bin/python3 "$here/session_bus_client.py" squat squatter.ready &
squatter_pid=$!
wait_until '[ -s squatter.ready ]'
start_xvfb
start_sni_host
LSAN_OPTIONS=suppressions=$here/../../support/qt_dbus_leaks.supp \
    LD_LIBRARY_PATH=$sim_library_dir "$pellora" >pellora.log 2>&1 &
pellora_pid=$!
wait_until "grep -q 'name example.pellora.Pellora1 is held by process $squatter_pid (python3)' pellora.log"
wait_until '[ "$(sim get "$lamp" holder | cut -d/ -f1)" = "$pellora_pid" ]'
plw /N=KV000001 /S=on
[ "$status" = 3 ] && [ "$err" = "PLW: switch KV000001 is held by another program" ] ||
    fail "PLW beside the squatter: $status, '$err'"
[ "$(sim get "$lamp" on)" = no ] || fail "the switch changed beside the squatter"
kill "$squatter_pid"
wait "$squatter_pid" 2>/dev/null || true
squatter_pid=
wait_until '[ "$(name_holder)" = "$pellora_pid" ]'
wait_until "grep -q 'took the session bus name example.pellora.Pellora1' pellora.log"
find_sni_item
[ "$(sim get "$lamp" on)" = no ] || fail "the start state was not applied"
off_icon=$(item_icon)
[ "$(item_tip)" = "Desk lamp" ] || fail "tip: $(item_tip)"

# ---- PLW through the tray ----
sim clear-log
plw /N=KV000001 /S=on
expect_plw "Desk lamp turned on" 0
[ "$(sim get "$lamp" on)" = yes ] || fail "the switch is not on"
opened_by_plw && fail "PLW opened the switch the tray holds"
wait_signal 'StateChanged KV000001 true'
wait_until '[ "$(item_icon)" != "$off_icon" ]'
on_icon=$(item_icon)
[ "$(item_tip)" = "Desk lamp" ] || fail "tip after on: $(item_tip)"
shot on-through-plw

plw /N=KV000001 /S=query
expect_plw "Desk lamp is turned on" 0
plw /N=kv000001 /S=off # case as typed: not a switch of the tray, and none on the bus
expect_plw "Changing switch with serial number kv000001 failed!
Error: Switch not installed or not available!" 3
sim clear-log
plw /N=KV000001 /S=off
expect_plw "Desk lamp turned off" 0
[ "$(sim get "$lamp" on)" = no ] || fail "the switch is not off"
wait_signal 'StateChanged KV000001 false'
wait_until '[ "$(item_icon)" = "$off_icon" ]'
opened_by_plw && fail "PLW opened the switch the tray holds"

# A click on the icon shows what PLW's change showed.
xdotool mousemove 11 13 click 1
wait_until '[ "$(sim get "$lamp" on)" = yes ]'
wait_until '[ "$(item_icon)" = "$on_icon" ]'
wait_signal 'StateChanged KV000001 true'

# A switch that stops answering: the failure is reported, never a success.
sim set "$lamp" answer=timeout
plw /N=KV000001 /S=off
expect_plw "Changing switch with serial number KV000001 failed!
Error: Switch not installed or not available!" 3
sim set "$lamp" answer=ok
[ "$(signals | tail -n 1)" = 'StateChanged KV000001 true' ] || fail "a failed change was signalled"

# ---- The service's own members ----
service_call() { # METHOD [ARGUMENTS...]: busctl's reply
    busctl --user call example.pellora.Pellora1 /example/pellora/Pellora1 \
        example.pellora.Pellora1 "$@" 2>&1 || true
}
# The name of the error a call ends with, if any: METHOD SERIAL [ARGUMENT...] (dbus-send's).
service_error() {
    local method=$1 serial=$2
    shift 2
    dbus-send --session --print-reply --dest=example.pellora.Pellora1 /example/pellora/Pellora1 \
        "example.pellora.Pellora1.$method" "string:$serial" "$@" 2>&1 |
        sed -n 's/^Error \([^:]*\):.*/\1/p'
}
[ "$(service_call ListSwitches)" = 'a(ssbb) 1 "KV000001" "Desk lamp" true true' ] ||
    fail "list: $(service_call ListSwitches)"
mark_signals
[ "$(service_call Toggle s KV000001)" = "b false" ] || fail "toggle did not turn it off"
[ "$(sim get "$lamp" on)" = no ] || fail "toggle did not reach the switch"
wait_signal 'StateChanged KV000001 false'
wait_until '[ "$(item_icon)" = "$off_icon" ]'
[ "$(service_call GetName s KV000001)" = 's "Desk lamp"' ] || fail "name: $(service_call GetName s KV000001)"
for method in GetState GetName Toggle Release; do
    [ "$(service_error "$method" KV000002)" = example.pellora.Pellora1.Error.NotUsed ] ||
        fail "$method of a switch the tray does not use: $(service_error "$method" KV000002)"
done
[ "$(service_call Holds s KV000002)" = "b false" ] || fail "holds a switch it does not use"
# A switch that stops answering: each call that reaches it says so.
sim set "$lamp" answer=timeout
for call in GetState 'SetState boolean:true' Toggle; do
    read -r -a call <<<"$call"
    [ "$(service_error "${call[0]}" KV000001 "${call[@]:1}")" = \
        example.pellora.Pellora1.Error.TransferFailed ] || fail "${call[0]} of a silent switch"
done
# Two requests back to back: the second waits for the end of an interval, begun by the first or
# by the calls above (then the first waits too, and the second takes its place: its caller hears
# so). When the waiting request's switching fails, its caller hears so.
failed=example.pellora.Pellora1.Error.TransferFailed
answers=$(bus_client set KV000001 on off)
[ "$answers" = "$failed $failed" ] ||
    [ "$answers" = "example.pellora.Pellora1.Error.Superseded $failed" ] ||
    fail "two requests to a silent switch: $answers"
sim set "$lamp" answer=ok

# ---- Power cycles and timed ons: the tray carries them out, whatever becomes of the caller ----
# The switchings the lamp got since the log was cleared, as "off on ...".
switchings() {
    sim log | sed -n "s/^usb_control_msg dev=$lamp .* request=1 value=\([01]\) .*/\1/p" |
        sed 's/0/off/;s/1/on/' | tr '\n' ' '
}
start_tray() {
    LSAN_OPTIONS=suppressions=$here/../../support/qt_dbus_leaks.supp \
        LD_LIBRARY_PATH=$sim_library_dir "$pellora" >>pellora.log 2>&1 &
    pellora_pid=$!
    wait_until '[ "$(name_holder)" = "$pellora_pid" ]'
}
sim clear-log
plw /N=KV000001 /S=cycle /T=1
expect_plw "Desk lamp power cycled" 0
[ "$(switchings)" = "off on " ] || fail "a cycle through PLW switched: $(switchings)"
opened_by_plw && fail "PLW opened the switch the tray holds for a cycle"
[ "$(sim get "$lamp" on)" = yes ] || fail "the cycle did not end on"
# On the session bus the reply gives the time as carried out: never below the interval.
[ "$(service_call Cycle su KV000001 1500)" = "u 1500" ] || fail "Cycle did not answer its time"
[ "$(service_call SwitchOnFor su KV000001 10)" = "u 1000" ] ||
    fail "a time below the interval was not raised to it"
[ "$(sim get "$lamp" on)" = no ] || fail "the timed on did not end off"
[ "$(service_error SwitchOnFor KV000001 uint32:86400001)" = \
    org.freedesktop.DBus.Error.InvalidArgs ] || fail "a time over a day was taken"
[ "$(service_error Cycle KV000002 uint32:1000)" = example.pellora.Pellora1.Error.NotUsed ] ||
    fail "a cycle of a switch the tray does not use"
# A later command takes the cycle's place: its caller hears so, and the on is not made.
sim clear-log
service_error Cycle KV000001 uint32:60000 >superseded.out &
cycle_caller=$!
wait_until '[ "$(switchings)" = "off " ]'
[ "$(service_call SetState sb KV000001 false)" = "" ] || fail "the later command failed"
wait "$cycle_caller" || true # dbus-send ends in failure on an error reply
[ "$(cat superseded.out)" = example.pellora.Pellora1.Error.Superseded ] ||
    fail "the superseded cycle was answered $(cat superseded.out)"
# The caller killed during the off time: the lamp comes back on all the same.
sim set "$lamp" on=yes
sim clear-log
LD_LIBRARY_PATH=$sim_library_dir "$plw" /N=KV000001 /S=cycle /T=2 >/dev/null 2>&1 &
cycle_caller=$!
wait_until '[ "$(switchings)" = "off " ]'
kill -KILL "$cycle_caller"
wait "$cycle_caller" 2>/dev/null || true
wait_until '[ "$(switchings)" = "off on " ]'
# The tray killed during the off time: the next run finishes the cycle it recorded.
sim clear-log
dbus-send --session --type=method_call --dest=example.pellora.Pellora1 /example/pellora/Pellora1 \
    example.pellora.Pellora1.Cycle string:KV000001 uint32:4000
wait_until '[ "$(switchings)" = "off " ]'
[ -s "$XDG_RUNTIME_DIR/pellora/Pellora.steps" ] || fail "no step recorded before the off"
kill -KILL "$pellora_pid"
wait "$pellora_pid" 2>/dev/null || true
killed_item=$service
start_tray
wait_until '! watcher RegisteredStatusNotifierItems | grep -qF "\"$killed_item/"'
find_sni_item
# Its start state (off) first, then the recorded on at its time.
wait_until '[ "$(switchings)" = "off off on " ]'
[ "$(sim get "$lamp" on)" = yes ] || fail "the restarted tray did not finish the cycle"
[ -e "$XDG_RUNTIME_DIR/pellora/Pellora.steps" ] && fail "the finished step is still recorded"

# ---- A flood of Toggle calls: one switching a second at most, the last call's state ----
# An odd number: the flood implies the lamp turned over.
before=$(sim get "$lamp" on)
sim clear-log
flood=$(bus_client flood KV000001 1001)
read -r _ answered _ errors _ superseded _ seconds _ last <<<"$flood"
[ "$answered" = 1001 ] && [ "$errors" = 0 ] || fail "flood: $flood"
switchings=$(sim log | grep -c "^usb_control_msg dev=$lamp .* request=1 " || true)
# Each call is carried out (one switching) or told that a later one took its place.
[ $((superseded + switchings)) = 1001 ] || fail "flood: $flood, $switchings switchings"
allowed=$(awk -v s="$seconds" 'BEGIN { print int(s) + 2 }')
[ "$switchings" -le "$allowed" ] || fail "$switchings switchings for a flood of $seconds s"
[ "$(sim get "$lamp" on)" != "$before" ] || fail "the flood did not turn the lamp over"
[ "$last" = "$([ "$(sim get "$lamp" on)" = yes ] && echo on || echo off)" ] ||
    fail "the last call was told $last"
echo "a flood of 1001 Toggle calls sent in $seconds s made $switchings switchings"

# ---- Oversized and malformed calls: a short error, and the next caller is answered ----
bus_client odd KV000001 >odd.log
while read -r kind error length followed; do
    # Qt finds no method for a wrong signature.
    case $kind in
    oversized | long | long-in-bytes) expected=org.freedesktop.DBus.Error.InvalidArgs ;;
    *) expected=org.freedesktop.DBus.Error.UnknownMethod ;;
    esac
    [ "$error" = "$expected" ] || fail "$kind call: $error"
    [ "$length" -lt 200 ] || fail "$kind call: an error text of $length bytes"
    [ "$followed" = "followed-by-$([ "$(sim get "$lamp" on)" = yes ] && echo on || echo off)" ] ||
        fail "$kind call: $followed"
done <odd.log
[ "$(wc -l <odd.log)" = 8 ] || fail "odd calls: $(cat odd.log)"

# ---- The available list: the tray's switch by its name, the others directly ----
plw /A
expect_plw "
Available switches:
[KV000001]: Desk lamp
[KV000002]: 
[KV000003]: Heater" 0

# ---- A switch the tray does not use: the direct path ----
sim clear-log
plw /N=KV000002 /S=on
expect_plw "Switch with serial number KV000002 turned on" 0
[ "$(sim get "$fan" on)" = yes ] || fail "the unused switch is not on"
opened_by_plw || fail "PLW did not open the unused switch itself"
signals | grep -q KV000002 && fail "a signal for a switch the tray does not use"

# ---- The serializer borrows the tray's switch and gives it back ----
# It takes the first switch it can open: the tray's one must be the only one.
sim unplug "$fan"
sim unplug "$heater"
held_by() { sim get "$lamp" holder | cut -d/ -f1; }
[ "$(held_by)" = "$pellora_pid" ] || fail "the tray does not hold the switch"
# Off before the loan, so that its end state (on) would show.
sim set "$lamp" on=no
LD_LIBRARY_PATH=$sim_library_dir "$serializer" >serializer.log 2>&1 &
serializer_pid=$!
window=$(wait_window '^Pellora Serializer$')
open_lent() {
    mark_signals
    xdotool mousemove --window "$window" 213 100 click 1 # Open: KV000001, first installed
    wait_until '[ "$(held_by)" = "$serializer_pid" ]'
    wait_signal 'ConnectionChanged KV000001 false'
    wait_until '[ "$(item_tip)" = Pellora ]' # the disconnected icon's tip
    [ "$(sim get "$lamp" on)" = no ] || fail "lending applied the end state"
}
reclaimed() { # taken back with the start state, off
    wait_until '[ "$(held_by)" = "$pellora_pid" ]'
    wait_signal 'ConnectionChanged KV000001 true'
    wait_until '[ "$(item_tip)" = "Desk lamp" ]'
    [ "$(sim get "$lamp" on)" = no ] || fail "the start state was not applied on taking it back"
}
open_lent
sim set "$lamp" on=yes # as the borrower may leave it
for call in GetState 'SetState boolean:true' Toggle GetName; do
    read -r -a call <<<"$call"
    [ "$(service_error "${call[0]}" KV000001 "${call[@]:1}")" = \
        example.pellora.Pellora1.Error.NotConnected ] || fail "${call[0]} of a lent switch"
done
[ "$(service_call Holds s KV000001)" = "b false" ] || fail "holds a lent switch"
[ "$(item_icon)" != "$on_icon" ] && [ "$(item_icon)" != "$off_icon" ] ||
    fail "the tray does not show the lent switch as disconnected"
shot lent-to-the-serializer
xdotool mousemove --window "$window" 213 140 click 1 # Close
reclaimed
kill "$serializer_pid"
wait "$serializer_pid" 2>/dev/null || true
serializer_pid=
# A borrower that leaves the bus gives the switch back as well: busctl leaves at once.
mark_signals
busctl --user call example.pellora.Pellora1 /example/pellora/Pellora1 example.pellora.Pellora1 \
    Release s KV000001
reclaimed
signals | grep -qx 'ConnectionChanged KV000001 false' || fail "the switch was not lent"
# One that does not even wait for the answer may leave before the watch on it begins.
mark_signals
dbus-send --session --type=method_call --dest=example.pellora.Pellora1 /example/pellora/Pellora1 \
    example.pellora.Pellora1.Release string:KV000001
wait_signal 'ConnectionChanged KV000001 false'
reclaimed
sim plug "$fan"
sim plug "$heater"

# ---- No session bus: as without the tray, and the reason on stderr ----
for bus in disabled: unset; do
    if [ "$bus" = unset ]; then
        env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR=$artefacts/no-runtime \
            bash -c 'LD_LIBRARY_PATH=$1 "$2" /N=KV000001 /S=on' _ "$sim_library_dir" "$plw" \
            >plw.out 2>plw.err && status=0 || status=$?
        out=$(cat plw.out) err=$(cat plw.err)
    else
        DBUS_SESSION_BUS_ADDRESS=$bus plw /N=KV000001 /S=on
    fi
    expect_plw "Changing switch with serial number KV000001 failed!
Error: Switch not installed or not available!" 3
    [ "$err" = "PLW: switch KV000001 is held by another program" ] || fail "stderr: '$err'"
done

# ---- Another user's tray is never reachable ----
if [ "$(id -u)" = 0 ]; then
    other=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    mkdir -p other/config other/runtime
    printf '%s\r\n' '[Main]' 'info=0' '[Switch]' 'n=1' '1=KV000003' >other/config/Pellora.ini
    chown -R nobody other
    chmod 666 bus bus.log
    "${other[@]}" dbus-daemon --session --nofork --print-address=3 3>other/address \
        >other/daemon.log 2>&1 &
    other_pids=$!
    wait_until '[ -s other/address ]'
    other_bus=$(head -n 1 other/address)
    DBUS_SESSION_BUS_ADDRESS=$other_bus XDG_CONFIG_HOME=$artefacts/other/config \
        XDG_RUNTIME_DIR=$artefacts/other/runtime QT_QPA_PLATFORM=offscreen \
        LSAN_OPTIONS=suppressions=$here/../../support/qt_dbus_leaks.supp \
        LD_LIBRARY_PATH=$sim_library_dir \
        "${other[@]}" "$pellora" >other/pellora.log 2>&1 &
    other_pids="$other_pids $!"
    wait_until '[ "$(sim get "$heater" holder)" != "" ]'
    for bus in "$DBUS_SESSION_BUS_ADDRESS" "$other_bus"; do
        DBUS_SESSION_BUS_ADDRESS=$bus plw /N=KV000003 /S=on
        expect_plw "Changing switch with serial number KV000003 failed!
Error: Switch not installed or not available!" 3
        [ "$err" = "PLW: switch KV000003 is held by another program" ] || fail "stderr: '$err'"
    done
    [ "$(sim get "$heater" on)" = no ] || fail "another user's switch was changed"
    kill $other_pids
    wait $other_pids 2>/dev/null || true
    other_pids=
else
    not_checked="another user's tray: needs root to run as another user"
fi

# ---- The tray killed between two calls: PLW then works directly ----
kill -KILL "$pellora_pid"
wait "$pellora_pid" 2>/dev/null || true
pellora_pid=
sim clear-log
plw /N=KV000001 /S=off
expect_plw "Desk lamp turned off" 0
opened_by_plw || fail "PLW did not open the switch itself"
[ "$(sim get "$lamp" on)" = no ] || fail "the switch is not off"
echo "service passed; signals seen: $(signals | tr '\n' ';')"
# CTest learns of a skip from this exit code (SKIP_RETURN_CODE), never from the output.
if [ -n "$not_checked" ]; then
    echo "skipped $not_checked"
    exit 77
fi
