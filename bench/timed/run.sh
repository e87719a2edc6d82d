#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Benchmark of the off time of a power cycle on the simulated bus: how long the switch stays
# off against the time asked for, from the moment the off request reaches the simulated switch
# to the moment the on request does (the times strace gives the two writes of the traffic
# record). PLW carries the cycle out with its own owner core, as every owner does. Prints a
# Markdown table. Uses the release build; not a test.
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${RUNS:-10}
cmake --preset release >/dev/null
cmake --build --preset release --target PLW pellora-sim usb_sim >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PELLORA_SIM_BUS=$work/bus
export PELLORA_INSTALLED_DIR=$work/installed
export PELLORA_SYSFS_ROOT=$work/sys
export LD_LIBRARY_PATH=$PWD/build/release/sim
mkdir -p "$work/installed" "$work/sys"
sim=build/release/sim/pellora-sim
plw=build/release/cli/PLW
"$sim" create
"$sim" add-switch serial=KV000001 on=yes >/dev/null

# The off time of one cycle in microseconds.
off_time() {
    strace -f -ttt -s 200 -e trace=write -o "$work/trace" "$plw" /N=KV000001 /S=cycle "/T=$1" \
        >/dev/null
    awk '/request=1 value=0 / && !off { off = $2 } /request=1 value=1 / && off { on = $2; exit }
         END { printf "%d\n", (on - off) * 1000000 }' "$work/trace"
}

echo "| asked | runs | carried out, median | worst | worst - asked |"
echo "|---:|---:|---:|---:|---:|"
for seconds in 1 5; do
    for _ in $(seq 1 "$runs"); do off_time "$seconds"; done | sort -n >"$work/times"
    median=$(awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }' "$work/times")
    worst=$(tail -n 1 "$work/times")
    printf '| %d ms | %d | %d.%03d ms | %d.%03d ms | %d.%03d ms |\n' $((seconds * 1000)) "$runs" \
        $((median / 1000)) $((median % 1000)) $((worst / 1000)) $((worst % 1000)) \
        $(((worst - seconds * 1000000) / 1000)) $(((worst - seconds * 1000000) % 1000))
done
