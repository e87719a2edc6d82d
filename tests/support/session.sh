# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the desktop test scripts (sourced): a fresh artefact folder that holds the
# simulated bus, the settings and the screenshots; helpers to poll, fail and take shots; an
# X server. The script sets `artefacts` (and `sim_tool` for a simulated bus) first and defines
# `running_helpers`, which prints the PIDs of the processes it started and has not waited for
# yet; they are ended by PID when the script ends.

rm -rf "$artefacts"
mkdir -p "$artefacts"/installed "$artefacts"/config "$artefacts"/runtime
chmod 700 "$artefacts"/runtime
cd "$artefacts"
echo "screenshots in $artefacts"

cleanup() {
    for pid in $(running_helpers); do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${xvfb_pid:-}" ] && ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "the X server is gone; its log:" >&2
        cat xvfb.log >&2 || true
    fi
    shot failure
    exit 1
}

# Polls until a shell condition holds. The bound is generous: a sanitizer build on a
# loaded machine can take many times as long as usual.
wait_until() {
    local deadline=$((SECONDS + 60))
    until eval "$1"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "timed out waiting for: $1"
        sleep 0.1
    done
}

# An image has been painted: more than the one colour of an empty background.
painted() { [ "$(identify -format %k "$1")" -gt 1 ]; }

shot_number=0
shot() {
    [ -n "${DISPLAY:-}" ] || return 0
    shot_number=$((shot_number + 1))
    sleep 0.4 # let the windows repaint what the last step changed
    import -window root "$(printf '%02d' "$shot_number")-$1.png" || true
}

export PELLORA_SIM_BUS=$artefacts/bus
export PELLORA_INSTALLED_DIR=$artefacts/installed
export PELLORA_SYSFS_ROOT=$artefacts/no-sysfs
export XDG_CONFIG_HOME=$artefacts/config
export XDG_RUNTIME_DIR=$artefacts/runtime
sim() { "$sim_tool" "$@"; }
[ -z "${sim_tool:-}" ] || sim create

# Starts Xvfb on a free display and sets DISPLAY; its PID is in xvfb_pid. The server listens
# on the abstract socket only: a path under /tmp/.X11-unix is shared with every X server of
# the machine, and one started for the same number (in another network namespace, where
# the abstract name is free) replaces or removes it; after such a loss the server's next
# reset rebuilds its listener and may leave the first client unanswered. Without resets the
# server also keeps its state while the test's short-lived clients come and go.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -nolisten unix -noreset \
        3>display >xvfb.log 2>&1 &
    xvfb_pid=$!
    wait_until '[ "$(wc -l <display)" -ge 1 ]' # the number and its line end
    export DISPLAY=:$(head -n 1 display)
}

# The first visible window whose name matches a pattern, if any.
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true; }
# Prints that window once it shows.
wait_window() {
    local window=
    wait_until "window=\$(window_named $(printf %q "$1")); [ -n \"\$window\" ]"
    echo "$window"
}
