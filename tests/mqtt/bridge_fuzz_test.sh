#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the bridge's fuzz target in the fuzz build, its device calls answered by the
# simulated libusb compiled in, and runs it for a bounded time on a bus with two switches. Any
# crash, sanitizer report or broken invariant fails the test; the sanitizers' reports are kept
# in WORK_DIR, since the bridge's log on stderr is closed to keep the output short.
# The seed is fixed so that a failure comes back on the next run.
# Usage: bridge_fuzz_test.sh SOURCE_DIR FUZZ_BUILD_DIR WORK_DIR SECONDS SIM_TOOL [SEED]
set -euo pipefail
source_dir=$1 fuzz_build_dir=$2 work_dir=$3 seconds=$4 sim_tool=$5 seed=${6:-1}

bash "$source_dir/tests/support/build_fuzz_target.sh" "$source_dir" "$fuzz_build_dir" \
    mqtt_bridge_fuzz
fuzz_target=$fuzz_build_dir/tests/mqtt/mqtt_bridge_fuzz

mkdir -p "$work_dir/corpus" "$work_dir/installed" "$work_dir/sys"
rm -f "$work_dir"/sanitizer.*
export PELLORA_SIM_BUS=$work_dir/bus PELLORA_INSTALLED_DIR=$work_dir/installed \
    PELLORA_SYSFS_ROOT=$work_dir/sys
"$sim_tool" create
"$sim_tool" add-switch serial=KV000001 >/dev/null
"$sim_tool" add-switch 'serial=S/+# 1' type=1 >/dev/null

cp "$source_dir"/tests/mqtt/bridge_fuzz_seeds/* "$work_dir/corpus/"

cd "$work_dir"
status=0
ASAN_OPTIONS=log_path=$work_dir/sanitizer UBSAN_OPTIONS=log_path=$work_dir/sanitizer \
    "$fuzz_target" -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$work_dir/" corpus || status=$?
cat "$work_dir"/sanitizer.* 2>/dev/null || true
exit "$status"
