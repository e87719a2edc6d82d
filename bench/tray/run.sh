#!/usr/bin/env bash
# Benchmark of the tray application Pellora (release build) in Xvfb with trayer as the tray,
# on the simulated bus with one used switch: the time from start to the icon docked in the
# tray, the resident memory after start and after 1000 toggles by clicks on the icon, and the
# wake-ups of the idle process over one minute. Prints a Markdown table. Not a test.
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${RUNS:-10}
idle_seconds=${IDLE_SECONDS:-60}
cmake --preset release >/dev/null
cmake --build --preset release --target Pellora pellora-sim usb_sim >/dev/null

work=$(mktemp -d)
xvfb_pid= trayer_pid= pellora_pid=
cleanup() {
    for pid in $pellora_pid $trayer_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export PELLORA_SIM_BUS=$work/bus
export PELLORA_INSTALLED_DIR=$work/installed
export PELLORA_SYSFS_ROOT=$work/sys
export XDG_CONFIG_HOME=$work/config
export XDG_RUNTIME_DIR=$work/runtime
export DBUS_SESSION_BUS_ADDRESS=disabled:
mkdir -p "$work"/installed "$work"/config "$work"/runtime
chmod 700 "$work"/runtime
sim=build/release/sim/pellora-sim
pellora=$PWD/build/release/tray/Pellora
"$sim" create
"$sim" add-switch serial=KV000001 'name=Desk lamp' >/dev/null

Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
until [ -s "$work/display" ]; do sleep 0.05; done
export DISPLAY=:$(head -n 1 "$work/display")
trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
    >/dev/null 2>&1 &
trayer_pid=$!
until xwininfo -root -tree | grep -q '"panel": ("panel" "trayer")'; do sleep 0.05; done

icon_place() {
    xwininfo -root -tree |
        sed -n 's/.*"Pellora": ("Pellora" "Pellora")  2[0-9]x2[0-9]+0+0  +\([0-9]*\)+\([0-9]*\)$/\1 \2/p'
}
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$pellora_pid/status"; }
wakeups() { # context switches of every thread of the process so far
    cat /proc/"$pellora_pid"/task/*/status |
        awk '/^(non)?voluntary_ctxt_switches/ { sum += $2 } END { print sum }'
}
start() {
    printf '%s\r\n' '[Main]' 'info=0' '[Switch]' 'n=1' '1=KV000001' >"$work/config/Pellora.ini"
    LD_LIBRARY_PATH=build/release/sim "$pellora" >/dev/null 2>&1 &
    pellora_pid=$!
}
stop() {
    kill "$pellora_pid"
    wait "$pellora_pid" 2>/dev/null || true
    pellora_pid=
    while [ -n "$(icon_place)" ]; do sleep 0.05; done
}

# Start to icon: from the launch until the icon window is docked in the tray.
times=()
for _ in $(seq "$runs"); do
    begin=$(date +%s%N)
    start
    until [ -n "$(icon_place)" ]; do sleep 0.002; done
    times+=($((($(date +%s%N) - begin) / 1000000)))
    stop
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$((runs / 2))]}

start
until [ -n "$(icon_place)" ]; do sleep 0.05; done
sleep 1
rss_start=$(rss_kib)

# 1000 toggles: clicks alternate between two points of the icon 16 pixels apart, so no two
# presses make a double click. The switch's record counts the set-state requests.
read -r x y <<<"$(icon_place)"
clicks=()
for _ in $(seq 500); do
    clicks+=(mousemove $((x + 3)) $((y + 11)) click 1 sleep 0.01 mousemove $((x + 19)) $((y + 11)) click 1 sleep 0.01)
done
"$sim" clear-log
xdotool "${clicks[@]}"
# Merged clicks would leave fewer requests: give up waiting after a minute and report the count.
for _ in $(seq 600); do
    [ "$(grep -c ' request=1 ' "$work/bus.log")" -ge 1000 ] 2>/dev/null && break
    sleep 0.1
done
toggles=$(grep -c ' request=1 ' "$work/bus.log")
sleep 1
rss_toggled=$(rss_kib)

# Idle: nothing polls, so the process should not run at all while nobody uses it.
xdotool mousemove 100 300
sleep 2
before=$(wakeups)
sleep "$idle_seconds"
idle=$(($(wakeups) - before))
idle_per_minute=$((idle * 60 / idle_seconds))
threads=$(ls /proc/"$pellora_pid"/task | wc -l)

echo "| measure | value |"
echo "|---|---:|"
echo "| start to icon docked (median of $runs, ms) | $median |"
echo "| start to icon docked (min-max, ms) | ${sorted[0]}-${sorted[$((runs - 1))]} |"
echo "| resident memory after start (KiB) | $rss_start |"
echo "| resident memory after $toggles toggles (KiB) | $rss_toggled |"
echo "| wake-ups per minute while idle ($threads threads) | $idle_per_minute |"
