#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The production Pellora in a real X server with trayer as the XEmbed tray, on the simulated
# bus: first start without settings, one switch configured by clicks and keys, switched from
# the icon, unplugged and plugged in again, several switches through the left menu, a refused
# second start, and Exit. Screenshots of every step stay in the artefact folder.
# Usage: desktop_test.sh PELLORA SIM_TOOL SIM_LIBRARY_DIR SEND_UEVENT ARTEFACTS
set -euo pipefail

# Device events are announced on the udev netlink group, which every udev listener of the
# network namespace hears: a private namespace keeps them away from the rest of the machine.
if [ -z "${TRAY_DESKTOP_PRIVATE_NET:-}" ] && unshare --net true 2>/dev/null; then
    exec env TRAY_DESKTOP_PRIVATE_NET=1 unshare --net bash "$0" "$@"
fi

pellora=$1 sim_tool=$2 sim_library_dir=$3 send_uevent=$4 artefacts=$5

xvfb_pid= trayer_pid= pellora_pid= second_pid=
not_checked=
running_helpers() { echo $second_pid $pellora_pid $trayer_pid $xvfb_pid; }
source "$(dirname "$0")/../../support/session.sh"
source "$(dirname "$0")/trayer.sh"

on() { sim get "$1" on; }

lamp=$(sim add-switch serial=KV000001 name='Desk lamp')
fan=$(sim add-switch serial=KV000002 type=1)
sim add-switch serial=KV000003 >/dev/null
touch installed/KV000001 installed/KV000002 installed/KV000003

start_xvfb
start_trayer

click_in() { xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"; }
# OK of a message window: the only button, centred at the bottom.
answer_message() {
    local width height
    read -r width height <<<"$(size "$1")"
    click_in "$1" $((width / 2)) $((height - 20))
}

icon_x= icon_y=
click_icon() { xdotool mousemove $((icon_x + 11)) $((icon_y + 11)) click "$1"; }
# The icon's picture, once two looks in a row agree: a repaint under way gives none.
icon_image() {
    import -window root -crop "22x22+$icon_x+$icon_y" +repage "icon-$1.png" &&
        import -window root -crop "22x22+$icon_x+$icon_y" +repage icon-again.png &&
        same_image "$1" again
}
# Keys go to the window with the input focus; xdotool names the top-level window.
wait_focus() { wait_until "[ \"\$(xdotool getwindowfocus 2>/dev/null)\" = $1 ]"; }
# A menu of Pellora is open.
menu_open() { popup_window >/dev/null; }
# Opens a menu from the icon and chooses an entry by keys once it has the keyboard.
menu_keys() {
    click_icon "$1"
    wait_until menu_open
    shift
    xdotool key "$@"
}
same_image() { [ "$(compare -metric AE "icon-$1.png" "icon-$2.png" null: 2>&1)" = 0 ]; }

# ---- First start: no settings file ----
LD_LIBRARY_PATH=$sim_library_dir "$pellora" >pellora.log 2>&1 &
pellora_pid=$!
notice=$(wait_window '^Pellora$')
[ -z "$(icon_place)" ] || fail "the icon came before the notice was closed"
shot no-switch-notice
answer_message "$notice"
wait_until '[ -n "$(icon_place)" ]'
read -r icon_x icon_y <<<"$(icon_place)"
wait_until 'icon_image disconnected && painted icon-disconnected.png'
shot icon-disconnected

# The first-use window, about a second later; cleared check box, OK.
info=$(wait_window '^Pellora - First Use Information$')
shot first-use-window
click_in "$info" 16 236
click_in "$info" 532 236
wait_until '[ -z "$(window_named "^Pellora - First Use Information$")" ]'

# ---- Configure one switch ----
click_icon 3
wait_until menu_open
shot right-menu
xdotool key c
dialog=$(wait_window '^Configure Pelloras$')
shot dialog-opened
click_in "$dialog" 221 60 # add: the first installed switch, KV000001
shot dialog-switch-added
click_in "$dialog" 432 268 # edit switch name
wait_focus "$dialog" # the click, then the keys, reach the dialog in this order
xdotool key ctrl+a
xdotool type --delay 20 'Reading lamp'
xdotool key Return
wait_until '[ "$(sim get "$lamp" name)" = "Reading lamp" ]'
click_in "$dialog" 262 223 # state on startup: on
click_in "$dialog" 390 207 # state on termination: off
shot dialog-configured
xdotool key alt+c
wait_until '[ -z "$(window_named "^Configure Pelloras$")" ]'
[ "$(on "$lamp")" = no ] || fail "adding switched the switch"
wait_until 'icon_image off && ! same_image off disconnected' # the icon shows the switch
shot icon-off

# ---- Switching from the icon ----
click_icon 1
wait_until '[ "$(on "$lamp")" = yes ]'
wait_until 'icon_image on && ! same_image on off' # the icon follows the switch
xdotool mousemove_relative 1 0
wait_until 'popup_window >/dev/null' # the tip
shot icon-on-with-tip
click_icon 1
wait_until '[ "$(on "$lamp")" = no ]'
wait_until 'icon_image off-again && same_image off-again off'

# ---- Unplugged and plugged in again ----
if [ -n "${TRAY_DESKTOP_PRIVATE_NET:-}" ]; then
    sim unplug "$lamp"
    "$send_uevent" remove 16c0 2823
    wait_until 'icon_image unplugged && same_image unplugged disconnected'
    shot icon-unplugged
    sim plug "$lamp"
    "$send_uevent" add 16c0 2823
    wait_until '[ "$(on "$lamp")" = yes ]' # the start state, applied again
    wait_until 'icon_image replugged && same_image replugged on'
    shot icon-replugged
else
    not_checked="unplugging: device events need a private network namespace (root)"
fi

# ---- Several switches ----
menu_keys 3 c
dialog=$(wait_window '^Configure Pelloras$')
click_in "$dialog" 221 60 # add: KV000002, now first of the installed list
shot dialog-two-switches
xdotool key alt+c
wait_until '[ -z "$(window_named "^Configure Pelloras$")" ]'
# The icon of several switches is a neutral one.
wait_until 'icon_image several && ! same_image several on && ! same_image several off &&
    ! same_image several disconnected'
before=$(on "$fan")
click_icon 1
wait_until menu_open
shot left-menu
xdotool key Down Down Return # the second entry: KV000002
wait_until '[ "$(on "$fan")" != "$before" ]'

# ---- About ----
menu_keys 3 a
about=$(wait_window '^About Pellora$')
shot about-window
click_in "$about" 128 308
wait_until '[ -z "$(window_named "^About Pellora$")" ]'

# ---- A second start is refused ----
LD_LIBRARY_PATH=$sim_library_dir "$pellora" >second.log 2>&1 &
second_pid=$!
hint=$(wait_window '^Hint$')
shot second-instance-hint
answer_message "$hint"
status=0
wait "$second_pid" || status=$?
second_pid=
[ "$status" = 0 ] || fail "the second start ended with $status"
kill -0 "$pellora_pid" || fail "the first instance ended"

# ---- Exit ----
fan_state=$(on "$fan")
menu_keys 3 x
status=0
wait "$pellora_pid" || status=$?
pellora_pid=
[ "$status" = 0 ] || fail "Pellora ended with $status: $(cat pellora.log)"
shot after-exit
[ -z "$(icon_place)" ] || fail "the icon stayed"
[ "$(on "$lamp")" = no ] || fail "the end state 'off' was not applied"
[ "$(on "$fan")" = "$fan_state" ] || fail "the end state 'unchanged' switched"
settings=$(tr -d '\r' <config/Pellora.ini | tr '\n' ' ')
for expected in '[Main] x=10 y=10 info=0' '[Switch] n=2 1=KV000001 2=KV000002' \
    '[Startup] KV000001=1 KV000002=2' '[Terminate] KV000001=0 KV000002=2'; do
    [[ $settings == *"$expected"* ]] || fail "the settings lack '$expected': $settings"
done
# A request to end the process (log-out) ends it as Exit does.
LD_LIBRARY_PATH=$sim_library_dir "$pellora" >terminated.log 2>&1 &
pellora_pid=$!
wait_until '[ "$(on "$lamp")" = yes ] && [ -n "$(icon_place)" ]' # start state "on"
kill -TERM "$pellora_pid"
status=0
wait "$pellora_pid" || status=$?
pellora_pid=
[ "$status" = 0 ] || fail "Pellora ended with $status after SIGTERM: $(cat terminated.log)"
[ "$(on "$lamp")" = no ] || fail "SIGTERM did not apply the end state"
echo "tray application passed; settings: $settings"
# CTest learns of a skip from this exit code (SKIP_RETURN_CODE), never from the output.
if [ -n "$not_checked" ]; then
    echo "skipped $not_checked"
    exit 77
fi
