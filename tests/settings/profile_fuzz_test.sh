#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the profile reader's fuzz target in the fuzz build and runs it for a bounded time.
# Any crash, sanitizer report or broken invariant fails the test.
# The seed is fixed so that a failure comes back on the next run; give another one to explore
# further.
# Usage: profile_fuzz_test.sh SOURCE_DIR FUZZ_BUILD_DIR WORK_DIR SECONDS [SEED]
set -euo pipefail
source_dir=$1 fuzz_build_dir=$2 work_dir=$3 seconds=$4 seed=${5:-1}

bash "$source_dir/tests/support/build_fuzz_target.sh" "$source_dir" "$fuzz_build_dir" \
    settings_profile_fuzz
fuzz_target=$fuzz_build_dir/tests/settings/settings_profile_fuzz

# Each seed is a length byte and a section name, a length byte and a key name, then a file;
# the seeds also keep inputs that once broke the reader.
mkdir -p "$work_dir/corpus"
cp "$source_dir"/tests/settings/profile_fuzz_seeds/* "$work_dir/corpus/"

cd "$work_dir"
"$fuzz_target" -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work_dir/" corpus
