# Shared by the desktop test scripts (sourced): a fresh artefact folder that holds the
# simulated bus, the settings and the screenshots; helpers to poll, fail and take shots; an
# X server. The script sets `artefacts` and `sim_tool` first and defines `running_helpers`,
# which prints the PIDs of the processes it started and has not waited for yet; they are
# ended by PID when the script ends.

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
    shot failure
    exit 1
}

# Polls until a shell condition holds; gives up after fifteen seconds.
wait_until() {
    for _ in $(seq 150); do
        eval "$1" && return 0
        sleep 0.1
    done
    fail "timed out waiting for: $1"
}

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
sim create

# Starts Xvfb on a free display and sets DISPLAY; its PID is in xvfb_pid.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>display >xvfb.log 2>&1 &
    xvfb_pid=$!
    wait_until '[ -s display ]'
    export DISPLAY=:$(head -n 1 display)
}

# The first visible window whose name matches a pattern, if any.
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true; }
# Prints that window once it shows; fails after twenty seconds (a first start is slow).
wait_window() {
    local window=
    for _ in $(seq 200); do
        window=$(window_named "$1")
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || fail "no window named $1"
    echo "$window"
}
