#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the bridge's fuzz target with clang, its device calls answered by the simulated
# libusb compiled in, and runs it for a bounded time on a bus with two switches. Any crash,
# sanitizer report or broken invariant fails the test; the sanitizers' reports are kept in
# WORK_DIR, since the bridge's log on stderr is closed to keep the output short.
# The seed is fixed so that a failure comes back on the next run.
# Usage: run_mqtt_fuzz.sh SOURCE_DIR WORK_DIR SECONDS SIM_TOOL [SEED]
set -euo pipefail
source_dir=$1 work_dir=$2 seconds=$3 sim_tool=$4 seed=${5:-1}

mkdir -p "$work_dir/corpus" "$work_dir/installed" "$work_dir/sys" "$work_dir/include/common"
sed 's/@[A-Z_]*@/fuzz/' "$source_dir/common/product_info.h.in" >"$work_dir/include/common/product_info.h"
rm -f "$work_dir"/sanitizer.*
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I "$source_dir" -I "$work_dir/include" \
    "$source_dir/tests/mqtt/mqtt_fuzz.cpp" \
    "$source_dir"/mqtt/{bridge,bridge_config,discovery,log,switch_device,topics}.cpp \
    "$source_dir"/access/{switch_access,owner_client}.cpp \
    "$source_dir"/settings/{profile_file,lock_file}.cpp "$source_dir"/common/{ascii,text_encoding}.cpp \
    "$source_dir"/platform/linux/installed_devices.cpp \
    "$source_dir"/devlib/{switch_connection,installed_switches}.cpp \
    "$source_dir"/sim/{usb_sim,bus_state,switch_model}.cpp \
    $(pkg-config --cflags --libs libsystemd) -o "$work_dir/mqtt_fuzz"

export PELLORA_SIM_BUS=$work_dir/bus PELLORA_INSTALLED_DIR=$work_dir/installed \
    PELLORA_SYSFS_ROOT=$work_dir/sys
"$sim_tool" create
"$sim_tool" add-switch serial=KV000001 >/dev/null
"$sim_tool" add-switch 'serial=S/+# 1' type=1 >/dev/null

cp "$source_dir"/tests/mqtt/mqtt_fuzz_seeds/* "$work_dir/corpus/"

cd "$work_dir"
status=0
ASAN_OPTIONS=log_path=$work_dir/sanitizer UBSAN_OPTIONS=log_path=$work_dir/sanitizer \
    ./mqtt_fuzz -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$work_dir/" corpus || status=$?
cat "$work_dir"/sanitizer.* 2>/dev/null || true
exit "$status"
