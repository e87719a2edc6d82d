#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Benchmark of the tray application's session-bus service (release build, offscreen, on the
# simulated bus, in a private session bus): PLW /S=on through the tray against the direct path
# in one run, the tray's processor time per service call, and the resident memory the service
# adds. Prints a Markdown table. Not a test.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "${BENCH_SERVICE_SESSION:-}" != 1 ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target PLW Pellora pellora-sim usb_sim >/dev/null
    exec env BENCH_SERVICE_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi

runs=${RUNS:-50}
calls=${CALLS:-1000}
work=$(mktemp -d)
pellora_pid=
cleanup() {
    [ -z "$pellora_pid" ] || kill "$pellora_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export PELLORA_SIM_BUS=$work/bus
export PELLORA_INSTALLED_DIR=$work/installed
export PELLORA_SYSFS_ROOT=$work/sys
export XDG_CONFIG_HOME=$work/config
export XDG_RUNTIME_DIR=$work/runtime
export QT_QPA_PLATFORM=offscreen
export LD_LIBRARY_PATH=$PWD/build/release/sim
mkdir -p "$work"/installed "$work"/config "$work"/runtime
chmod 700 "$work"/runtime
sim=build/release/sim/pellora-sim
plw=build/release/cli/PLW
pellora=build/release/tray/Pellora
"$sim" create
"$sim" add-switch serial=KV000001 'name=Desk lamp' >/dev/null
"$sim" add-switch serial=KV000002 'name=Fan' >/dev/null
printf '%s\r\n' '[Main]' 'info=0' '[Switch]' 'n=1' '1=KV000001' >"$work/config/Pellora.ini"

# Starts the tray (bus address as given) and waits until it holds KV000001.
start_tray() {
    DBUS_SESSION_BUS_ADDRESS=$1 "$pellora" >/dev/null 2>&1 &
    pellora_pid=$!
    until [ -n "$("$sim" get 1 holder)" ]; do sleep 0.02; done
    sleep 1
}
stop_tray() {
    kill "$pellora_pid"
    wait "$pellora_pid" 2>/dev/null || true
    pellora_pid=
}
resident() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pellora_pid/status"; }
# Processor time of the tray in clock ticks (user + system).
ticks() { awk '{ print $14 + $15 }' "/proc/$pellora_pid/stat"; }
# Mean wall time of runs of a command, in hundredths of a millisecond.
mean_wall() {
    local start
    start=$(date +%s%N)
    for _ in $(seq 1 "$runs"); do "$@" >/dev/null; done
    echo $(( ($(date +%s%N) - start) / runs / 10000 ))
}
ms() { printf '%d.%02d' $(($1 / 100)) $(($1 % 100)); }

start_tray disabled:
without_service=$(resident)
stop_tray
start_tray "$DBUS_SESSION_BUS_ADDRESS"
with_service=$(resident)

# The same command on the tray's switch (through it) and on the other one (directly).
through=$(mean_wall "$plw" /N=KV000001 /S=on)
direct=$(mean_wall "$plw" /N=KV000002 /S=on)

before=$(ticks)
start=$(date +%s%N)
for i in $(seq 1 "$calls"); do
    busctl --user call example.pellora.Pellora1 /example/pellora/Pellora1 \
        example.pellora.Pellora1 SetState sb KV000001 $((i % 2 == 0)) >/dev/null
done
call_wall=$(( ($(date +%s%N) - start) / calls / 10000 ))
tray_us=$(( ($(ticks) - before) * 1000000 / $(getconf CLK_TCK) / calls ))
after_calls=$(resident)

echo "| measure | value |"
echo "|---|---:|"
echo "| \`PLW /N=KV000001 /S=on\` through the tray (mean of $runs) | $(ms "$through") ms |"
echo "| \`PLW /N=KV000002 /S=on\` directly (mean of $runs) | $(ms "$direct") ms |"
echo "| through the tray / directly | $(awk -v a="$through" -v b="$direct" 'BEGIN { printf "%.2f", a / b }') |"
echo "| SetState by busctl, client wall time per call (mean of $calls) | $(ms "$call_wall") ms |"
echo "| tray processor time per SetState call | $tray_us µs |"
echo "| tray resident memory without a session bus | $without_service KiB |"
echo "| tray resident memory with the service | $with_service KiB |"
echo "| tray resident memory after $calls calls | $after_calls KiB |"
