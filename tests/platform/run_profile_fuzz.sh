#!/usr/bin/env bash
# Builds the profile reader's fuzz target with clang and runs it for a bounded time.
# Any crash, sanitizer report or broken invariant fails the test.
# Usage: run_profile_fuzz.sh SOURCE_DIR WORK_DIR SECONDS
set -euo pipefail
source_dir=$1 work_dir=$2 seconds=$3

mkdir -p "$work_dir/corpus"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I "$source_dir/platform" "$source_dir/tests/platform/profile_fuzz.cpp" \
    "$source_dir/platform/profile_file.cpp" -o "$work_dir/profile_fuzz"

# Seeds: section name, key name, then a file.
printf '\004Main\001x[Main]\r\nx=10\r\ny="quoted"\r\n[Switch]\r\nn=$10' >"$work_dir/corpus/seed-crlf"
printf '\001s\001k; comment\n  [ S ]\nk = v\n#a=1\n\n[s]\nk=2\n[Open\nk=' >"$work_dir/corpus/seed-lf"

cd "$work_dir"
./profile_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work_dir/" corpus
