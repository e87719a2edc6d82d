#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a tracked C or C++ file is not formatted as the repository's .clang-format says,
# and names each such file. To format them: bash scripts/check-format.sh --fix
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = --fix ]; then
    clang-format -i --style=file "${files[@]}"
    exit 0
fi
status=0
clang-format --dry-run --Werror --style=file "${files[@]}" || status=$?
# Templates of generated headers are C++ as well.
for template in $(git ls-files -- '*.h.in'); do
    clang-format --dry-run --Werror --style=file --assume-filename="${template%.in}" \
        <"$template" || status=1
done
[ "$status" -eq 0 ] || echo "check-format: run 'bash scripts/check-format.sh --fix'" >&2
exit "$status"
