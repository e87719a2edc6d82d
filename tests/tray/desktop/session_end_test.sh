#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The production Pellora ended by an X11 session manager as a log-out ends it: the manager
# asks it to save for a shut-down, then to die. It must run the shutdown of Exit (end state
# applied, settings saved) and ask not to be restarted by the session, since the desktop's
# autostart entry starts it at the next log-in.
# Usage: session_end_test.sh PELLORA SIM_TOOL SIM_LIBRARY_DIR SESSION_MANAGER ARTEFACTS
set -euo pipefail

# The session manager listens on TCP as well: a private namespace keeps that port to itself.
if [ -z "${TRAY_SESSION_PRIVATE_NET:-}" ] && unshare --net true 2>/dev/null; then
    exec env TRAY_SESSION_PRIVATE_NET=1 unshare --net bash "$0" "$@"
fi

pellora=$1 sim_tool=$2 sim_library_dir=$3 session_manager=$4 artefacts=$5

xvfb_pid= manager_pid= pellora_pid=
running_helpers() { echo $pellora_pid $manager_pid $xvfb_pid; }
source "$(dirname "$0")/../../support/session.sh"

export DBUS_SESSION_BUS_ADDRESS=disabled:
lamp=$(sim add-switch serial=KV000001)
touch installed/KV000001
printf '[Main]\r\ninfo=0\r\n[Switch]\r\nn=1\r\n1=KV000001\r\n[Startup]\r\nKV000001=1\r\n[Terminate]\r\nKV000001=0\r\n' \
    >config/Pellora.ini
start_xvfb

mkfifo manager-input
"$session_manager" <manager-input >manager.log 2>&1 &
manager_pid=$!
exec 3>manager-input
wait_until 'grep -q "^SESSION_MANAGER=." manager.log'
export SESSION_MANAGER=$(sed -n 's/^SESSION_MANAGER=//p' manager.log)

LD_LIBRARY_PATH=$sim_library_dir "$pellora" >pellora.log 2>&1 &
pellora_pid=$!
wait_until '[ "$(sim get "$lamp" on)" = yes ]' # start state "on"
# Registered, and saved once as every new client does.
wait_until 'grep -q "^saved$" manager.log'
grep -q "^restart-style-hint 3$" manager.log ||
    fail "Pellora did not ask not to be restarted: $(cat manager.log)"

echo logout >&3
status=0
wait "$pellora_pid" || status=$?
pellora_pid=
[ "$status" = 0 ] || fail "Pellora ended with $status: $(cat pellora.log)"
grep -q '^die$' manager.log || fail "Pellora ended before the session manager said so"
[ "$(sim get "$lamp" on)" = no ] || fail "the log-out did not apply the end state"
settings=$(tr -d '\r' <config/Pellora.ini | tr '\n' ' ')
for expected in '[Main] info=0 x=10 y=10' '[Switch] n=1 1=KV000001' '[Startup] KV000001=1' \
    '[Terminate] KV000001=0'; do
    [[ $settings == *"$expected"* ]] || fail "the settings lack '$expected': $settings"
done
wait_until '! kill -0 "$manager_pid" 2>/dev/null' # its last client closed its connection
exec 3>&-
manager_pid=
echo "session end passed: $(tr '\n' ' ' <manager.log)"
