#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Completes PLW command lines as bash would and compares the replies, with the installed
# switches listed by the real PLW.
# Usage: completion_test.sh COMPLETION_FILE PLW_PROGRAM
set -euo pipefail

completion=$1
plw=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/installed" "$work/bin" "$work/sys"
touch "$work/installed/KV000001" "$work/installed/KV000002" "$work/installed/KV 3" \
    "$work/installed/XY000004"
# Records that PLW prints with escapes: a C1 control, a backslash before "x", and one named
# like the empty list's "none".
touch "$work/installed/KV"$'\xc2\x9b'"5" "$work/installed/KV\\x6" "$work/installed/none"
ln -s "$(realpath "$plw")" "$work/bin/PLW"
export PATH=$work/bin:$PATH PELLORA_INSTALLED_DIR=$work/installed PELLORA_SYSFS_ROOT=$work/sys

# shellcheck source=/dev/null
source "$completion"

# The replies for a line completed at its end, given the words readline split it into.
replies() {
    local line=$1
    shift
    COMP_LINE=$line COMP_POINT=${#line} COMP_WORDS=("$@") COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _PLW PLW "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local IFS=' '
    echo "${COMPREPLY[*]}"
}

failures=0
expect() {
    local expected=$1 actual
    shift
    actual=$(replies "$@")
    if [ "$actual" = "$expected" ]; then
        echo "ok: '$1'"
    else
        echo "FAILED: '$1' gave '$actual', expected '$expected'"
        failures=$((failures + 1))
    fi
}

all='/H /\? /L /A /N= /S= /T='
# With "=" among the word breaks (bash's default) readline splits at it.
expect "$all" "PLW " PLW ""
expect "$all" "PLW /L /" PLW /L /
expect '/\?' "PLW /?" PLW "/?"
expect "/S=" "PLW /s" PLW /s
expect "" "PLW /X" PLW /X
expect "=on =off =query =cycle =onfor" "PLW /S=" PLW /S =
expect "onfor" "PLW /S=onf" PLW /S = onf
expect "/T=" "PLW /t" PLW /t
expect "query" "PLW /S=q" PLW /S = q
expect "off" "PLW /s=OF" PLW /s = OF
expect "" "PLW /S=toggle" PLW /S = toggle
expect 'KV\ 3 KV000001 KV000002' "PLW /N=KV" PLW /N = KV
expect '=KV\ 3 =KV000001 =KV000002 =XY000004' "PLW /N=" PLW /N =
expect "KV000001 KV000002" "PLW /n=KV0000" PLW /n = KV0000
expect "" "PLW /N=kv" PLW /N = kv
# Without "=" among the word breaks the parameter is one word.
expect "/S=on /S=off /S=onfor" "PLW /S=o" PLW /S=o
expect "/N=XY000004" "PLW /N=X" PLW /N=X

echo "$failures failed"
[ "$failures" -eq 0 ]
