#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Benchmark of pellora-mqtt (release build) on simulated buses with a real mosquitto: command
# latency and throughput, 20 bridges of 8 switches on one broker, memory, idle wake-ups, and how
# soon a stop and a plug-in are answered while a connection attempt waits.
# Prints Markdown. Not a test; takes about five minutes.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset release >/dev/null
cmake --build --preset release --target pellora-mqtt pellora-sim usb_sim send_uevent >/dev/null
build=build/release
/usr/bin/python3 bench/mqtt/bridge_bench.py "$build/mqtt/pellora-mqtt" "$build/sim/pellora-sim" \
    "$build/sim" "$build/tests/support/send_uevent"
