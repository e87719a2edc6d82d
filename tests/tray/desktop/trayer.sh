# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the tray's desktop tests with trayer as the XEmbed tray (sourced after
# tests/support/session.sh): the tray, the place of Pellora's icon in it, and Pellora's other
# windows.

export DBUS_SESSION_BUS_ADDRESS=disabled: # no session bus: the tray is trayer's XEmbed one

# Starts trayer along the top edge; its PID is in trayer_pid.
start_trayer() {
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
        >trayer.log 2>&1 &
    trayer_pid=$!
    wait_until 'xwininfo -root -tree | grep -q "\"panel\": (\"panel\" \"trayer\")"'
}

size() { xdotool getwindowgeometry "$1" | sed -n 's/^ *Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p'; }

# The icon: the window Pellora docked into trayer's panel (absolute position, 22x22).
icon_place() {
    xwininfo -root -tree |
        sed -n 's/.*"Pellora": ("Pellora" "Pellora")  2[0-9]x2[0-9]+0+0  +\([0-9]*\)+\([0-9]*\)$/\1 \2/p' |
        head -n 1
}

# A visible window of Pellora's besides the icon (a menu or the icon's tip): prints the first.
popup_window() {
    local window
    for window in $(xdotool search --onlyvisible --class '^Pellora$' 2>/dev/null || true); do
        [ "$(size "$window")" != "22 22" ] && echo "$window" && return 0
    done
    return 1
}
