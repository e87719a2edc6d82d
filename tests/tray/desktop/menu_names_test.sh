#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Switch names holding "&" and "_" in the menus of the production Pellora: "Desk & lamp",
# "Desk&lamp" and "Desk_lamp" show as written and give no entry an access key; the program's
# own entries keep theirs. AREA is the kind of notification area:
#   sni     xfce4-panel in a private session bus: the labels of the menu that Pellora exports
#           for the host to draw, read over the bus, each entry switching its own switch, and
#           the tip of a single switch;
#   xembed  trayer, where Qt draws the menu: the key that would have been a name's access key
#           ("l") chooses nothing.
# Screenshots of the menus stay in the artefact folder.
# Usage: menu_names_test.sh PELLORA SIM_TOOL SIM_LIBRARY_DIR AREA ARTEFACTS
set -euo pipefail

if [ "$4" = sni ] && [ "${MENU_NAMES_SESSION:-}" != 1 ]; then
    exec env MENU_NAMES_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi

pellora=$1 sim_tool=$2 sim_library_dir=$3 area=$4 artefacts=$5
here=$(cd "$(dirname "$0")" && pwd)

xvfb_pid= panel_pid= trayer_pid= pellora_pid=
running_helpers() { echo $pellora_pid $panel_pid $trayer_pid $xvfb_pid; }
source "$here/../../support/session.sh"

spaced=$(sim add-switch serial=KV000001 name='Desk & lamp')
joined=$(sim add-switch serial=KV000002 name='Desk&lamp')
underscored=$(sim add-switch serial=KV000003 name='Desk_lamp')
printf '%s\r\n' '[Main]' 'info=0' '[Switch]' 'n=3' '1=KV000001' '2=KV000002' '3=KV000003' \
    >config/Pellora.ini
on() { sim get "$1" on; }

start_xvfb
start_pellora() {
    LSAN_OPTIONS=suppressions=$here/../../support/qt_dbus_leaks.supp \
        LD_LIBRARY_PATH=$sim_library_dir "$pellora" >pellora.log 2>&1 &
    pellora_pid=$!
}

case $area in
sni)
    source "$here/../../support/sni_host.sh"
    start_sni_host
    start_pellora
    find_sni_item
    layout() {
        dbus-send --session --print-reply --dest="$service" /MenuBar \
            com.canonical.dbusmenu.GetLayout int32:0 int32:-1 array:string:
    }
    # The labels of the entries in menu order, kept in labels.txt. In dbusmenu "__" is a "_",
    # and a single "_" marks the access key.
    labels_are() {
        layout | awk '/string "label"/ { getline; sub(/^ *variant *string "/, ""); sub(/"$/, ""); print }' \
            >labels.txt
        [ "$(cat labels.txt)" = "$(printf '%s\n' "$@")" ]
    }
    wait_until "labels_are 'Desk & lamp' 'Desk&lamp' 'Desk__lamp' '_Configure...' '_About...' 'E_xit'"
    # Each switch's entry switches its own switch.
    entry_id() {
        layout | awk -v label="\"$1\"" '/^ *int32 [0-9]+$/ { id = $2 } index($0, label) { print id; exit }'
    }
    for entry in 'Desk & lamp' 'Desk&lamp' 'Desk__lamp'; do
        case $entry in
        'Desk & lamp') switch=$spaced ;;
        'Desk&lamp') switch=$joined ;;
        *) switch=$underscored ;;
        esac
        dbus-send --session --type=method_call --dest="$service" /MenuBar \
            com.canonical.dbusmenu.Event "int32:$(entry_id "$entry")" string:clicked \
            variant:int32:0 uint32:0
        wait_until '[ "$(on "$switch")" = yes ]'
    done
    # The menu as the host draws it.
    sim clear-log
    xdotool mousemove 13 13 click 3
    wait_until 'sim log | grep -q "^usb_control_msg "'
    shot host-menu
    xdotool key Escape || true
    # With one used switch its name is the tip, as written.
    kill -TERM "$pellora_pid"
    wait "$pellora_pid" || fail "Pellora ended with $?: $(cat pellora.log)"
    printf '%s\r\n' '[Main]' 'info=0' '[Switch]' 'n=1' '1=KV000003' >config/Pellora.ini
    sim set "$underscored" 'name=Desk_&_lamp'
    start_pellora
    wait_until 'find_sni_item; [ "$(item_tip)" = "Desk_&_lamp" ]'
    ;;
xembed)
    source "$here/trayer.sh"
    start_trayer
    start_pellora
    wait_until '[ -n "$(icon_place)" ]'
    read -r icon_x icon_y <<<"$(icon_place)"
    xdotool mousemove $((icon_x + 11)) $((icon_y + 11)) click 1 # the menu of the switches
    wait_until 'popup_window >/dev/null'
    shot left-menu
    # "l" would choose "Desk&lamp" if its "&" marked an access key. Then the first entry, by
    # its place: once it has switched, the "l" before it has had its effect.
    xdotool key l
    xdotool key Down Return
    wait_until '[ "$(on "$spaced")" = yes ]'
    [ "$(on "$joined")" = no ] || fail "\"l\" chose Desk&lamp"
    [ "$(on "$underscored")" = no ] || fail "\"l\" chose Desk_lamp"
    ;;
*) fail "unknown area: $area" ;;
esac

kill -TERM "$pellora_pid"
status=0
wait "$pellora_pid" || status=$?
pellora_pid=
[ "$status" = 0 ] || fail "Pellora ended with $status: $(cat pellora.log)"
echo "names in the $area menus passed"
