#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Measures the tray application's end-of-run save with 10, 100 and 1000 used switches in the
# release build: median wall time and bytes written by the bench itself, fsync and rename
# calls per save counted from an strace of one more run. Prints a Markdown table.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset release >/dev/null
cmake --build --preset release --target settings_bench >/dev/null
bench=build/release/bench/settings/settings_bench
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT

timings=$("$bench" 2>/dev/null)
strace -f -qq -e trace=fsync,fdatasync,rename,renameat,renameat2,write -o "$trace" \
    "$bench" --once >/dev/null 2>&1

echo "| used switches | case | wall time (ms, median) | bytes written | fsync | rename |"
echo "|---:|---|---:|---:|---:|---:|"
awk -v timings="$timings" '
    /write\(2, "@begin / { match($0, /@begin [0-9]+ [a-z-]+/); current = substr($0, RSTART + 7, RLENGTH - 7); next }
    /write\(2, "@end/ { current = ""; next }
    current != "" && /fsync\(|fdatasync\(/ { syncs[current]++ }
    current != "" && /rename(at2?)?\(/ { renames[current]++ }
    END {
        n = split(timings, lines, "\n")
        for (i = 1; i <= n; i++) {
            split(lines[i], f, " ")
            key = f[1] " " f[2]
            printf "| %s | %s | %s | %s | %d | %d |\n", f[1], f[2], f[3], f[4], syncs[key], renames[key]
        }
    }' "$trace"
