#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The production Pellora started twice in a private session bus that has a notification service
# of the test's own, which records what it is sent. AREA is the desktop's notification area:
#   none    no area: the first start sends one notification that says so, whose action opens
#           the configuration dialog; a second start shows that dialog, raised and focused, and
#           ends with 0;
#   xembed  trayer, an XEmbed tray; sni: xfce4-panel, a StatusNotifierItem host. A second start
#           beeps and says "Pellora is still running!" until OK, ends with 0, and no
#           notification is sent;
#   late    no area at the first start, then trayer: the notification is withdrawn, and a
#           second start says "Pellora is still running!" as with an area from the start.
# Screenshots stay in the artefact folder.
# Usage: second_start_test.sh PELLORA SIM_TOOL SIM_LIBRARY_DIR NOTIFICATION_SERVER AREA ARTEFACTS
set -euo pipefail

if [ "${SECOND_START_SESSION:-}" != 1 ]; then
    exec env SECOND_START_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi

pellora=$1 sim_tool=$2 sim_library_dir=$3 notification_server=$4 area=$5 artefacts=$6
here=$(cd "$(dirname "$0")" && pwd)

xvfb_pid= area_pid= notifications_pid= pellora_pid= second_pid= cover_pid=
running_helpers() { echo $cover_pid $second_pid $pellora_pid $area_pid $notifications_pid $xvfb_pid; }
source "$here/../../support/session.sh"
source "$here/notification_service.sh"

lamp=$(sim add-switch serial=KV000001 name='Desk lamp')
printf '%s\r\n' '[Main]' 'info=0' '[Switch]' 'n=1' '1=KV000001' >config/Pellora.ini

start_xvfb
start_notification_service

start_trayer() {
    trayer --edge top --align right --widthtype request --height 24 >trayer.log 2>&1 &
    area_pid=$!
    wait_until 'xwininfo -root -tree | grep -q "\"panel\": (\"panel\" \"trayer\")"'
}
case $area in
none | late) ;;
xembed) start_trayer ;;
sni)
    source "$here/../../support/sni_host.sh"
    start_sni_host
    area_pid=$panel_pid
    ;;
*) fail "unknown area: $area" ;;
esac

start_pellora pellora
pellora_pid=$!
wait_until '[ -n "$(sim get "$lamp" holder)" ] && has_owner example.pellora.Pellora1'

if [ "$area" = late ]; then
    wait_until '[ "$(sent)" = 1 ]'
    start_trayer
    wait_until 'grep -q "\"closed\": 1" notifications.jsonl'
fi

# The top-level windows from the top of the stack down.
stacking() { xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'; }
place_in_stack() { stacking | grep -nx "$(printf '0x%x' "$1")" | cut -d: -f1; }
above() { [ "$(place_in_stack "$1")" -lt "$(place_in_stack "$2")" ]; }
focused() { [ "$(xdotool getwindowfocus)" = "$1" ]; }
second_start() {
    start_pellora "second-$1"
    second_pid=$!
}
second_start_ends_with_0() {
    local status=0
    wait "$second_pid" || status=$?
    second_pid=
    [ "$status" = 0 ] || fail "the second start ended with $status: $(cat second-*.log)"
    kill -0 "$pellora_pid" || fail "the first instance ended"
}

if [ "$area" = none ]; then
    expect_no_area_notification
    [ -z "$(window_named '^Configure Pelloras$')" ] || fail "the dialog showed at the start"
    shot first-start

    # Its action opens the dialog.
    id=$(sed -n 's/.*"id": \([0-9]*\),.*/\1/p' <<<"$notification")
    dbus-send --session --type=method_call --dest=org.freedesktop.Notifications \
        /org/freedesktop/Notifications example.pellora.test.Notifications.InvokeAction \
        "uint32:$id" string:open
    dialog=$(wait_window '^Configure Pelloras$')
    wait_until 'focused "$dialog"'
    shot dialog-from-the-notification

    # Another window over the dialog, with the keyboard: a second start brings the dialog
    # back on top, focused, and ends.
    xmessage -geometry 640x480+0+0 'covering the dialog' 2>/dev/null &
    cover_pid=$!
    wait_until 'cover=$(window_named "^xmessage$"); [ -n "$cover" ] && above "$cover" "$dialog"'
    xdotool windowfocus "$cover"
    wait_until 'focused "$cover"'
    shot covered
    second_start covered
    second_start_ends_with_0
    [ -z "$(window_named '^Hint$')" ] || fail "the second start said it is still running"
    wait_until 'above "$dialog" "$cover" && focused "$dialog"'
    shot dialog-raised-by-the-second-start
    kill "$cover_pid"
    wait "$cover_pid" 2>/dev/null || true
    cover_pid=

    # Closed, then a second start shows it again.
    xdotool key alt+c
    wait_until '[ -z "$(window_named "^Configure Pelloras$")" ]'
    second_start closed
    second_start_ends_with_0
    dialog=$(wait_window '^Configure Pelloras$')
    wait_until 'focused "$dialog"'
    shot dialog-shown-by-the-second-start
    [ "$(sent)" = 1 ] || fail "notifications sent: $(cat notifications.jsonl)"
else
    second_start refused
    hint=$(wait_window '^Hint$')
    shot second-instance-hint
    [ -z "$(window_named '^Configure Pelloras$')" ] || fail "the dialog showed"
    kill -0 "$second_pid" || fail "the second start ended before its hint was answered"
    read -r width height <<<"$(xdotool getwindowgeometry "$hint" |
        sed -n 's/^ *Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')"
    xdotool mousemove --window "$hint" $((width / 2)) $((height - 20)) click 1 # OK
    second_start_ends_with_0
    [ "$(sent)" = "$([ "$area" = late ] && echo 1 || echo 0)" ] ||
        fail "notifications sent: $(cat notifications.jsonl)"
fi

end_pellora
echo "second start with area '$area' passed"
