#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the profile reader's fuzz target with clang and runs it for a bounded time.
# Any crash, sanitizer report or broken invariant fails the test.
# The seed is fixed so that a failure comes back on the next run; give another one to explore
# further.
# Usage: run_profile_fuzz.sh SOURCE_DIR WORK_DIR SECONDS [SEED]
set -euo pipefail
source_dir=$1 work_dir=$2 seconds=$3 seed=${4:-1}

mkdir -p "$work_dir/corpus"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I "$source_dir" "$source_dir/tests/settings/profile_fuzz.cpp" \
    "$source_dir/settings/profile_file.cpp" "$source_dir/settings/lock_file.cpp" \
    "$source_dir/common/ascii.cpp" \
    -o "$work_dir/profile_fuzz"

# Each seed is a length byte and a section name, a length byte and a key name, then a file;
# the seeds also keep inputs that once broke the reader.
cp "$source_dir"/tests/settings/profile_fuzz_seeds/* "$work_dir/corpus/"

cd "$work_dir"
./profile_fuzz -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work_dir/" corpus
