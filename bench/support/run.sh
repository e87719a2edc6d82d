#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Measures how closely the test helpers keep their times (tests/support), in the release
# build. Prints a Markdown table.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset release >/dev/null
cmake --build --preset release --target support_bench >/dev/null
build/release/bench/support/support_bench
