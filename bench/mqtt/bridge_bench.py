# SPDX-License-Identifier: GPL-3.0-or-later
"""Measures pellora-mqtt; see run.sh. Uses the test fixture of tests/mqtt to start mosquitto,
the simulated buses and the bridges."""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "mqtt"))
import bridge_fixture  # noqa: E402
from bridge_fixture import Broker, Bus, BridgeProcess, Client, retained_messages, wait_until  # noqa: E402

COMMANDS = 1000
BRIDGES = 20
SWITCHES_PER_BRIDGE = 8
IDLE_SECONDS = 125


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def milliseconds(seconds):
    return "%.2f" % (seconds * 1000)


def start_bridge(folder, broker, bus, name, node, wrapper=()):
    bridge = BridgeProcess(folder, bus, "[Broker]\nHost=127.0.0.1\nPort=%d\n[Bridge]\nNode=%s\n"
                           % (broker.port, node), name)
    return bridge.start(wrapper)


def one_switch(folder, broker, name, wrapper=()):
    bus = Bus(os.path.join(folder, name))
    bus.add_switch("KV000001")
    bridge = start_bridge(folder, broker, bus, name, name, wrapper)
    client = Client(broker.port, ["pellora/%s/+/state" % name])
    client.wait_for("pellora/%s/KV000001/state" % name, "OFF")
    return bus, bridge, client


def latencies(folder, broker):
    """Publish to confirmed state, one command at a time."""
    bus, bridge, client = one_switch(folder, broker, "latency")
    rss = resident_kib(bridge.process.pid)
    topic = "pellora/latency/KV000001/state"
    times = []
    for i in range(COMMANDS):
        count = len(client.received(topic))
        start = time.monotonic()
        client.client.publish("pellora/latency/KV000001/set", "ON" if i % 2 == 0 else "OFF", qos=1)
        client.wait_count(topic, count + 1)
        times.append(time.monotonic() - start)
    client.close()
    bridge.stop()
    return times, rss


def request_latencies(folder, broker):
    """Publish to the SetState request, from the simulated libusb's record writes seen by
    strace (only write calls are stopped, through seccomp)."""
    trace = os.path.join(folder, "trace")
    bus, bridge, client = one_switch(
        folder, broker, "requests",
        ["strace", "-f", "--seccomp-bpf", "-ttt", "-e", "trace=write", "-s", "80", "-o", trace])
    topic = "pellora/requests/KV000001/state"
    sent = []
    for i in range(COMMANDS):
        count = len(client.received(topic))
        sent.append(time.time())
        client.client.publish("pellora/requests/KV000001/set", "ON" if i % 2 == 0 else "OFF",
                              qos=1)
        client.wait_count(topic, count + 1)
    client.close()
    bridge.stop()
    with open(trace) as file:
        seen = [float(line.split()[1]) for line in file if "request=1 " in line]
    return [request - command for command, request in zip(sent, seen[-COMMANDS:])]


def throughput(folder, broker):
    bus, bridge, client = one_switch(folder, broker, "throughput")
    topic = "pellora/throughput/KV000001/state"
    count = len(client.received(topic))
    start = time.monotonic()
    for i in range(COMMANDS):
        client.client.publish("pellora/throughput/KV000001/set", "ON" if i % 2 == 0 else "OFF",
                              qos=1)
    client.wait_count(topic, count + COMMANDS, 120)
    elapsed = time.monotonic() - start
    rss = resident_kib(bridge.process.pid)
    client.close()
    bridge.stop()
    return COMMANDS / elapsed, rss


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as file:
        return int(re.search(r"VmRSS:\s+(\d+)", file.read()).group(1))


def many_bridges(folder, broker):
    watcher = Client(broker.port, ["homeassistant/#", "pellora/+/status"])
    bridges = []
    start = time.monotonic()
    for b in range(BRIDGES):
        bus = Bus(os.path.join(folder, "many%d" % b))
        for s in range(SWITCHES_PER_BRIDGE):
            bus.add_switch("KV%02d%04d" % (b, s))
        bridges.append(start_bridge(folder, broker, bus, "many%d" % b, "node%d" % b))
    total = BRIDGES * SWITCHES_PER_BRIDGE

    def configs():
        return len({m[0] for m in watcher.received() if m[0].startswith("homeassistant/")})
    wait_until(lambda: configs() >= total, "every config", 120)
    startup = time.monotonic() - start
    watcher.close()
    assert len(retained_messages(broker.port, "homeassistant/#")) == total

    broker.kill()
    broker.start()
    restarted = time.monotonic()

    def recovered():
        found = retained_messages(broker.port, "#")
        online = [t for t, p in found.items() if t.endswith("/status") and p == "online"]
        return (len([t for t in found if t.startswith("homeassistant/")]) == total
                and len(online) == BRIDGES)
    wait_until(recovered, "every retained topic again", 120)
    recovery = time.monotonic() - restarted
    rss = [resident_kib(bridge.process.pid) for bridge in bridges]
    for bridge in bridges:
        bridge.stop()
    return startup, recovery, max(rss)


def idle_wakeups(folder, broker):
    """poll() returns while nothing happens but the keepalive (60 s)."""
    trace = os.path.join(folder, "idle-trace")
    bus, bridge, client = one_switch(
        folder, broker, "idle",
        ["strace", "-f", "--seccomp-bpf", "-ttt", "-e", "trace=poll", "-o", trace])
    client.close()
    time.sleep(2)
    start = time.time()
    time.sleep(IDLE_SECONDS)
    bridge.stop()
    with open(trace) as file:
        polls = [float(line.split()[1]) for line in file
                 if " poll(" in line and float(line.split()[1]) >= start
                 and float(line.split()[1]) < start + IDLE_SECONDS]
    return len(polls) * 60 / IDLE_SECONDS


def main():
    names = ["bridge", "sim", "sim_library_dir"]
    bridge_fixture.PROGRAMS.update(zip(names, sys.argv[1:4]))
    folder = tempfile.mkdtemp(prefix="pellora-mqtt-bench-")
    broker = Broker(folder)
    try:
        times, rss_one = latencies(folder, broker)
        to_request = request_latencies(folder, broker)
        rate, rss_after = throughput(folder, broker)
        startup, recovery, rss_many = many_bridges(folder, broker)
        wakeups = idle_wakeups(folder, broker)
    finally:
        broker.kill()
        shutil.rmtree(folder, ignore_errors=True)
    print("| measure | value |")
    print("|---|---:|")
    print("| publish to SetState request, median / p99 (ms, %d commands, under strace) | %s / %s |"
          % (COMMANDS, milliseconds(statistics.median(to_request)),
             milliseconds(percentile(to_request, 0.99))))
    print("| publish to confirmed state received, median / p99 (ms, %d commands) | %s / %s |"
          % (COMMANDS, milliseconds(statistics.median(times)), milliseconds(percentile(times, 0.99))))
    print("| commands per second sustained (%d pipelined) | %.0f |" % (COMMANDS, rate))
    print("| %d bridges x %d switches: start until every config is retained (s) | %.2f |"
          % (BRIDGES, SWITCHES_PER_BRIDGE, startup))
    print("| same, broker restart until every retained topic is back (s) | %.2f |" % recovery)
    print("| resident memory, one switch: after start / after %d commands (KiB) | %d / %d |"
          % (COMMANDS, rss_one, rss_after))
    print("| resident memory, largest of the %d bridges of %d switches (KiB) | %d |"
          % (BRIDGES, SWITCHES_PER_BRIDGE, rss_many))
    print("| idle wake-ups a minute (keepalive 60 s) | %.1f |" % wakeups)


if __name__ == "__main__":
    main()
