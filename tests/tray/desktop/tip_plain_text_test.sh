#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The production Pellora in a real X server with trayer as the XEmbed tray, where Qt draws the
# icon's tip itself, on the simulated bus: a switch name holding markup shows as the literal
# text, laid out as a plain tip, and a name that points an image at /dev/zero leaves the
# process's memory flat while its tip shows. Screenshots of every tip stay in the artefact
# folder.
# Usage: tip_plain_text_test.sh PELLORA SIM_TOOL SIM_LIBRARY_DIR ARTEFACTS
set -euo pipefail

pellora=$1 sim_tool=$2 sim_library_dir=$3 artefacts=$4

xvfb_pid= trayer_pid= pellora_pid=
running_helpers() { echo $pellora_pid $trayer_pid $xvfb_pid; }
source "$(dirname "$0")/../../support/session.sh"
source "$(dirname "$0")/trayer.sh"

lamp=$(sim add-switch serial=KV000001)
touch installed/KV000001
printf '%s\r\n' '[Main]' 'info=0' '[Switch]' 'n=1' '1=KV000001' >config/Pellora.ini
# A picture beside Pellora's working folder, which a relative image source names.
convert -size 48x48 xc:red red.png

start_xvfb
start_trayer

rss_kb() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$pellora_pid/status"; }
# Far more than a tip needs, far less than a file without end read as an image.
rss_bound_kb=$((256 * 1024))

# Starts Pellora with the switch named $1 and shows the icon's tip. The tip's window is in
# tip; every check of the way keeps the memory within the bound of what it was at start.
tip=
show_tip() {
    sim set "$lamp" "name=$1"
    LD_LIBRARY_PATH=$sim_library_dir "$pellora" >>pellora.log 2>&1 &
    pellora_pid=$!
    wait_until '[ -n "$(icon_place)" ]'
    local icon_x icon_y start deadline=$((SECONDS + 60))
    read -r icon_x icon_y <<<"$(icon_place)"
    start=$(rss_kb)
    [ -n "$start" ] || fail "no memory size of Pellora"
    xdotool mousemove $((icon_x + 11)) $((icon_y + 11)) sleep 0.2 mousemove_relative 1 0
    memory_flat() {
        kill -0 "$pellora_pid" 2>/dev/null || fail "Pellora ended: $(tail -n 5 pellora.log)"
        [ $(($(rss_kb) - start)) -lt "$rss_bound_kb" ] ||
            fail "Pellora grew from ${start} kB to $(rss_kb) kB"
    }
    until tip=$(popup_window); do
        memory_flat
        [ "$SECONDS" -lt "$deadline" ] || fail "no tip for the name $1"
        sleep 0.1
    done
    for _ in $(seq 30); do # three seconds with the tip shown
        memory_flat
        sleep 0.1
    done
    read -r tip_x tip_y <<<"$(xdotool getwindowgeometry "$tip" |
        sed -n 's/^ *Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')"
    read -r tip_width tip_height <<<"$(size "$tip")"
    import -window root -crop "${tip_width}x${tip_height}+$tip_x+$tip_y" +repage "tip-$2.png"
}

end_pellora() {
    kill -TERM "$pellora_pid"
    wait "$pellora_pid" || fail "Pellora ended with $? after SIGTERM"
    pellora_pid=
    xdotool mousemove 0 400 # off the icon, so that the next start shows no tip at once
}

red_pixels() { convert "$1" -depth 8 txt:- | grep -ci '#FF0000' || true; }

# The reference: <d> is no tag, so Qt shows this name as plain text; "b" and "d" are alike
# wide.
show_tip 'Desk lamp <d>bold</d>' plain
plain_size="$tip_width $tip_height"
end_pellora

show_tip 'Desk lamp <b>bold</b>' bold
[ "$tip_width $tip_height" = "$plain_size" ] ||
    fail "the bold tag was not shown literally: ${tip_width}x$tip_height, plain $plain_size"
end_pellora

show_tip '<img src=red.png>' local-image
[ "$tip_height" = "${plain_size#* }" ] || fail "the image tip is $tip_height high"
[ "$(red_pixels tip-local-image.png)" = 0 ] || fail "the tip shows the local picture"
end_pellora

show_tip '<img src=/dev/zero>' dev-zero
[ "$tip_height" = "${plain_size#* }" ] || fail "the /dev/zero tip is $tip_height high"
end_pellora
echo "tips of names holding markup passed"
