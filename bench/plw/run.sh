#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Benchmark of PLW on the simulated bus: for 1, 8 and 64 installed switches, the libusb calls
# and control transfers each command makes, its wall time and its instruction count; then the
# available list again with the switches shown in a sysfs tree, as a Linux system shows them.
# Prints two Markdown tables. Uses the release build; not a test.
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${RUNS:-20}
cmake --preset release >/dev/null
cmake --build --preset release --target PLW pellora-sim usb_sim >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PELLORA_SIM_BUS=$work/bus
export PELLORA_INSTALLED_DIR=$work/installed
export PELLORA_SYSFS_ROOT=$work/sys
export LD_LIBRARY_PATH=$PWD/build/release/sim
sim=build/release/sim/pellora-sim
plw=build/release/cli/PLW

add_switches() {
    "$sim" create
    for i in $(seq 1 "$1"); do
        serial=$(printf 'KV%06d' "$i")
        "$sim" add-switch "serial=$serial" "name=Switch $i" >/dev/null
        touch "$work/installed/$serial"
    done
}

# Instructions of the whole process, and of the part spent inside the simulated libusb.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" "$plw" "${args[@]}" 2>&1 \
        >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

echo "| switches | command | libusb calls | control transfers | wall time (ms) | instructions (PLW) | instructions (simulated libusb) |"
echo "|---:|---|---:|---:|---:|---:|---:|"
for count in 1 8 64; do
    mkdir -p "$work/sys"
    rm -rf "$work/installed" && mkdir -p "$work/installed"
    add_switches "$count"
    # The wanted switch is the last on the bus: Open looks at every one before it.
    last=$(printf 'KV%06d' "$count")
    for command in "/N=$last /S=on" "/N=$last" "/A"; do
        read -r -a args <<<"$command"
        "$sim" clear-log
        "$plw" "${args[@]}" >/dev/null
        calls=$(wc -l <"$work/bus.log")
        transfers=$(grep -c '^usb_control_msg ' "$work/bus.log" || true)
        start=$(date +%s%N)
        for _ in $(seq 1 "$runs"); do "$plw" "${args[@]}" >/dev/null; done
        wall=$(( ($(date +%s%N) - start) / runs / 100000 )) # tenths of a millisecond
        total=$(instructions)
        inside=$(instructions --toggle-collect='usb_*')
        printf '| %d | `PLW %s` | %d | %d | %d.%d | %d | %d |\n' "$count" "$command" "$calls" \
            "$transfers" $((wall / 10)) $((wall % 10)) $((total - inside)) "$inside"
    done
done

# The simulated switch i sits on bus 1 as device i + 1, which sysfs would show so.
echo
echo "| switches | \`PLW /A\` | libusb calls | control transfers | wall time (ms) |"
echo "|---:|---|---:|---:|---:|"
for count in 1 8 64; do
    rm -rf "$work/installed" "$work/listed" && mkdir -p "$work/installed"
    add_switches "$count"
    for i in $(seq 1 "$count"); do
        device=$work/listed/bus/usb/devices/1-$i
        mkdir -p "$device"
        printf '%s\n' 16c0 >"$device/idVendor"
        printf '%s\n' 2823 >"$device/idProduct"
        printf '%s\n' 1 >"$device/busnum"
        printf '%s\n' $((i + 1)) >"$device/devnum"
        printf 'KV%06d\n' "$i" >"$device/serial"
    done
    for root in "$work/sys" "$work/listed"; do
        how="bus scan"
        [ "$root" = "$work/sys" ] || how="sysfs serial numbers"
        "$sim" clear-log
        output=$(PELLORA_SYSFS_ROOT=$root "$plw" /A)
        [ "$(grep -c '^\[' <<<"$output")" = "$count" ] || { echo "PLW listed: $output" >&2; exit 1; }
        calls=$(wc -l <"$work/bus.log")
        transfers=$(grep -c '^usb_control_msg ' "$work/bus.log" || true)
        start=$(date +%s%N)
        for _ in $(seq 1 "$runs"); do PELLORA_SYSFS_ROOT=$root "$plw" /A >/dev/null; done
        wall=$(( ($(date +%s%N) - start) / runs / 100000 ))
        printf '| %d | %s | %d | %d | %d.%d |\n' "$count" "$how" "$calls" "$transfers" \
            $((wall / 10)) $((wall % 10))
    done
done
