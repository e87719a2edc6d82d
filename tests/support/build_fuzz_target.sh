#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds one libFuzzer target of the fuzz build: a clang configure of this tree with
# PELLORA_FUZZ, where the targets link the libraries they fuzz, so their sources come from
# CMake. The fuzz tests share the build; a lock keeps two of them from configuring it at once.
# Usage: build_fuzz_target.sh SOURCE_DIR BUILD_DIR TARGET
set -euo pipefail
source_dir=$1 build_dir=$2 target=$3

mkdir -p "$build_dir"
exec 9>"$build_dir.lock"
flock 9
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S "$source_dir" -B "$build_dir" -G Ninja -DPELLORA_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >"$build_dir.configure.log" ||
        { cat "$build_dir.configure.log"; exit 1; }
fi
cmake --build "$build_dir" --target "$target"
