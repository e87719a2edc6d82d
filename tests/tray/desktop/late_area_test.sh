#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The production Pellora started before any notification area, in a private session bus:
# xfce4-panel, a StatusNotifierItem host, comes 3 s later, and the icon appears in it as an
# item that the host draws (Qt would otherwise have settled on XEmbed for good) and answers a
# click.
# Usage: late_area_test.sh PELLORA SIM_TOOL SIM_LIBRARY_DIR ARTEFACTS
set -euo pipefail

if [ "${TRAY_LATE_SESSION:-}" != 1 ]; then
    exec env TRAY_LATE_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi

pellora=$1 sim_tool=$2 sim_library_dir=$3 artefacts=$4
here=$(cd "$(dirname "$0")" && pwd)

xvfb_pid= panel_pid= pellora_pid=
running_helpers() { echo $pellora_pid $panel_pid $xvfb_pid; }
source "$here/../../support/session.sh"
source "$here/../../support/sni_host.sh"

lamp=$(sim add-switch serial=KV000001 name='Desk lamp')
printf '%s\r\n' '[Main]' 'info=0' '[Switch]' 'n=1' '1=KV000001' >config/Pellora.ini

start_xvfb
LSAN_OPTIONS=suppressions=$here/../../support/qt_dbus_leaks.supp \
    LD_LIBRARY_PATH=$sim_library_dir "$pellora" >pellora.log 2>&1 &
pellora_pid=$!
wait_until '[ -n "$(sim get "$lamp" holder)" ]' # started, with its switch
sleep 3
kill -0 "$pellora_pid" || fail "Pellora ended without a notification area: $(cat pellora.log)"
shot before-the-panel

start_sni_host
find_sni_item
[ "$(item_tip)" = "Desk lamp" ] || fail "tip: $(item_tip)"
# The icon in the panel's notification area at its left end: more than the panel's colour.
wait_until 'import -window root -crop 20x20+1+1 +repage icon-spot.png && painted icon-spot.png'
shot icon-in-the-late-panel
xdotool mousemove 11 13 click 1
wait_until '[ "$(sim get "$lamp" on)" = yes ]'
echo "the icon came with the late notification area"
