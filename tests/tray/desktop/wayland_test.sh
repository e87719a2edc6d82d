#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The production Pellora on Wayland: weston's headless backend as the compositor, which has no
# notification area, Qt's Wayland platform, a private session bus with the tests' notification
# service, and the simulated bus. The first start sends its one notification; a second start
# ends with 0 and shows the configuration dialog; a second start while another window covers
# the dialog ends with 0 as well, and the test prints whether the compositor raised the dialog
# (weston 10 has no activation protocol, so it stays below). At the end the window position
# saved before stays in Pellora.ini: Wayland does not tell it. The compositor's screenshots
# stay in the artefact folder.
# Usage: wayland_test.sh PELLORA SIM_TOOL SIM_LIBRARY_DIR NOTIFICATION_SERVER ARTEFACTS
set -euo pipefail

if [ "${WAYLAND_TEST_SESSION:-}" != 1 ]; then
    exec env WAYLAND_TEST_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi

pellora=$1 sim_tool=$2 sim_library_dir=$3 notification_server=$4 artefacts=$5
here=$(cd "$(dirname "$0")" && pwd)

weston_pid= notifications_pid= pellora_pid= second_pid= cover_pid=
running_helpers() { echo $cover_pid $second_pid $pellora_pid $notifications_pid $weston_pid; }
source "$here/../../support/session.sh"
source "$here/notification_service.sh"

# The compositor's own screenshot (weston --debug lets any client take one).
shot() {
    [ -n "${WAYLAND_DISPLAY:-}" ] || return 0
    shot_number=$((shot_number + 1))
    rm -rf shooting && mkdir shooting
    (cd shooting && weston-screenshooter) >/dev/null 2>&1 &&
        mv shooting/*.png "$(printf '%02d' "$shot_number")-$1.png" || true
    rm -rf shooting
}

lamp=$(sim add-switch serial=KV000001 name='Desk lamp')
printf '%s\r\n' '[Main]' 'info=0' 'x=120' 'y=90' '[Switch]' 'n=1' '1=KV000001' >config/Pellora.ini

start_notification_service

# weston in XDG_RUNTIME_DIR (the artefact folder's runtime), without a user's weston.ini.
weston --backend=headless-backend.so --use-pixman --width=640 --height=480 \
    --socket=pellora-test --no-config --debug --idle-time=0 >weston.log 2>&1 &
weston_pid=$!
export WAYLAND_DISPLAY=pellora-test QT_QPA_PLATFORM=wayland
unset DISPLAY
# The compositor's windows, from the top of the stack down: one "PID 'TITLE'" line each.
windows() {
    weston-debug scene-graph 2>/dev/null |
        sed -n "s/.*role xdg_toplevel, PID \([0-9]*\), .*top-level window '\(.*\)' of .*/\1 '\2'/p"
}
dialog_shown() { windows | grep -qx "$pellora_pid 'Configure Pelloras'"; }
wait_until 'weston-debug scene-graph 2>/dev/null | grep -q "background for output"'

cat "$here/../../support/qt_dbus_leaks.supp" "$here/../../support/wayland_leaks.supp" >leaks.supp
LEAK_SUPPRESSIONS=$artefacts/leaks.supp
start_pellora pellora
pellora_pid=$!
wait_until '[ -n "$(sim get "$lamp" holder)" ] && has_owner example.pellora.Pellora1'

expect_no_area_notification
dialog_shown && fail "the dialog showed at the start"
shot first-start

second_start() { # NAME: a second start that ends with 0, the first one running on
    local status=0
    start_pellora "second-$1"
    second_pid=$!
    wait "$second_pid" || status=$?
    second_pid=
    [ "$status" = 0 ] || fail "the second start ended with $status: $(cat "second-$1.log")"
    kill -0 "$pellora_pid" || fail "the first instance ended"
}
second_start hidden
wait_until dialog_shown
windows | grep -q "'Hint'" && fail "the second start said it is still running"
shot dialog-shown-by-the-second-start
# The screenshot shows more than the desktop: a shot taken before the dialog showed
# differs from it where the dialog is.
[ "$(compare -metric AE 01-first-start.png 02-dialog-shown-by-the-second-start.png null: 2>&1 ||
    true)" -gt 10000 ] || fail "the dialog is not in the screenshot"

# Another window over the dialog: the second start asks for the dialog to be raised and
# activated; without an activation protocol the compositor leaves the stack as it is.
weston-flower >flower.log 2>&1 &
cover_pid=$!
wait_until '[ "$(windows | head -n 1)" = "$cover_pid '"'Flower'"'" ]'
second_start covered
dialog_shown || fail "the dialog was closed by the second start"
windows | grep -q "'Hint'" && fail "the second start said it is still running"
shot after-the-second-start-over-another-window
if [ "$(windows | head -n 1)" = "$pellora_pid 'Configure Pelloras'" ]; then
    echo "the compositor raised the covered dialog"
else
    echo "the compositor left the covered dialog below; windows from the top: $(windows | paste -sd ';')"
fi
kill "$cover_pid"
wait "$cover_pid" 2>/dev/null || true
cover_pid=
[ "$(sent)" = 1 ] || fail "notifications sent: $(cat notifications.jsonl)"

# The settings, written at the end, keep the position saved before.
end_pellora
grep -q $'^x=120\r$' config/Pellora.ini && grep -q $'^y=90\r$' config/Pellora.ini ||
    fail "the saved window position changed: $(tr -d '\r' <config/Pellora.ini | paste -sd ' ')"
echo "Wayland passed"
