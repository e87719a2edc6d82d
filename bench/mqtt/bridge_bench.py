# SPDX-License-Identifier: GPL-3.0-or-later
"""Measures pellora-mqtt; see run.sh. Uses the test fixture of tests/mqtt to start mosquitto,
the simulated buses and the bridges."""

import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "mqtt"))
import bridge_fixture  # noqa: E402
from bridge_fixture import (Broker, Bus, BridgeProcess, Client, SilentListener,  # noqa: E402
                            wait_until)

COMMANDS = 1000
FLEETS = (20, 100)  # bridges started together
SWITCHES_PER_BRIDGE = 8
IDLE_SECONDS = 125
RESPONSE_RUNS = 7
NODELAY = "set_tcp_nodelay true"


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def milliseconds(seconds):
    return "%.2f" % (seconds * 1000)


def spread(times):
    """Median and p99."""
    return statistics.median(times), percentile(times, 0.99)


def echoes(broker):
    """The broker's own publish-to-receive time for one client, published as the commands
    are, one message at a time."""
    client = interactive_client(broker.port, ["bench/echo"])
    times = []
    for i in range(COMMANDS):
        count = len(client.received("bench/echo"))
        start = time.monotonic()
        client.client.publish("bench/echo", str(i), qos=COMMAND_QOS)
        client.wait_count("bench/echo", count + 1)
        times.append(time.monotonic() - start)
    client.close()
    return times


def start_bridge(folder, broker, bus, name, node, wrapper=()):
    bridge = BridgeProcess(folder, bus, "[Broker]\nHost=127.0.0.1\nPort=%d\n[Bridge]\nNode=%s\n"
                           % (broker.port, node), name)
    return bridge.start(wrapper)


# Commands go out as Home Assistant sends them by default, at QoS 0, from a client that sends
# each packet at once; the broker's echo is measured the same way.
COMMAND_QOS = 0


def interactive_client(port, topics):
    client = Client(port, topics)
    client.client.socket().setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return client


def one_switch(folder, broker, name, wrapper=()):
    bus = Bus(os.path.join(folder, name))
    bus.add_switch("KV000001")
    bridge = start_bridge(folder, broker, bus, name, name, wrapper)
    client = interactive_client(broker.port, ["pellora/%s/+/state" % name])
    client.wait_for("pellora/%s/KV000001/state" % name, "OFF")
    return bus, bridge, client


def latencies(folder, broker, name):
    """Publish to confirmed state, one command at a time."""
    bus, bridge, client = one_switch(folder, broker, name)
    rss = resident_kib(bridge.process.pid)
    topic = "pellora/%s/KV000001/state" % name
    times = []
    for i in range(COMMANDS):
        count = len(client.received(topic))
        start = time.monotonic()
        client.client.publish("pellora/%s/KV000001/set" % name, "ON" if i % 2 == 0 else "OFF",
                              qos=COMMAND_QOS)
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


def watcher(port, topics):
    """A subscriber at QoS 0: the broker queues at most 1000 QoS 1 messages for a client, fewer
    than a fleet's retained topics, and drops the rest."""
    client = Client(port, ())
    subscribed = threading.Event()
    client.client.on_subscribe = lambda *arguments: subscribed.set()
    client.client.subscribe([(topic, 0) for topic in topics])
    assert subscribed.wait(15)
    return client


def fleet(folder, broker, count):
    """count bridges of 8 switches started together: until a subscriber has every config;
    then the broker killed and started again, until a subscriber has every retained topic
    back. The buses are made before the clock starts."""
    buses = []
    for b in range(count):
        bus = Bus(os.path.join(folder, "fleet%d-%d" % (count, b)))
        for s in range(SWITCHES_PER_BRIDGE):
            bus.add_switch("KV%03d%03d" % (b, s))
        buses.append(bus)
    total = count * SWITCHES_PER_BRIDGE
    configs_seen = watcher(broker.port, ["homeassistant/#"])

    def configs():
        return len({m[0] for m in configs_seen.received()})
    start = time.monotonic()
    bridges = [start_bridge(folder, broker, bus, "fleet%d-%d" % (count, b), "f%dn%d" % (count, b))
               for b, bus in enumerate(buses)]
    wait_until(lambda: configs() >= total, "every config", 300)
    startup = time.monotonic() - start
    configs_seen.close()

    # Per bridge: its status and client id, per switch: config, state, availability.
    expected = count * 2 + total * 3
    broker.kill()
    broker.start()
    restarted = time.monotonic()
    topics_seen = watcher(broker.port, ["homeassistant/#", "pellora/#"])

    def back():
        found = {m[0]: m[1] for m in topics_seen.received()}
        online = [t for t, p in found.items() if p == "online"]
        return len(found) >= expected and len(online) == count + total
    wait_until(back, "every retained topic again", 300)
    recovery = time.monotonic() - restarted
    topics_seen.close()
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


def log_line_after(bridge, text, start):
    """Seconds from start until text is in the bridge's log, looked for every 2 ms."""
    while text not in bridge.log():
        time.sleep(0.002)
    return time.monotonic() - start


def stop_time(bridge, lamp, bus):
    """SIGTERM to exit, end state (off) applied."""
    start = time.monotonic()
    assert bridge.stop() == 0
    elapsed = time.monotonic() - start
    assert not bus.is_on(lamp)
    return elapsed


def responses(folder, broker):
    """While a connection attempt waits on a host that drops packets (a full accept queue on
    loopback): SIGTERM to exit, and a switch plugged in until it is claimed (with device
    events, in a private network namespace only). Then SIGTERM to exit while connected."""
    silent = SilentListener()
    waiting_stop, claimed, connected_stop = [], [], []
    for run in range(RESPONSE_RUNS):
        bus = Bus(os.path.join(folder, "response%d" % run))
        lamp = bus.add_switch("KV000001")
        lines = "[Switch KV000001]\nStartState=on\nEndState=off\n"
        bridge = BridgeProcess(folder, bus, "[Broker]\nHost=127.0.0.1\nPort=%d\n[Bridge]\n"
                               "Node=r%d\n%s" % (silent.port, run, lines), "response%d" % run)
        bridge.start()
        wait_until(lambda: silent.syn_sent_from(bridge.process.pid), "the attempt's SYN")
        if bridge_fixture.PRIVATE_NETWORK:
            bus.add_switch("KV000002")
            start = time.monotonic()
            subprocess.run([bridge_fixture.PROGRAMS["send_uevent"], "add", "16c0", "2823"],
                           check=True)
            claimed.append(log_line_after(bridge, "switch KV000002 is available", start))
        waiting_stop.append(stop_time(bridge, lamp, bus))

        bridge = BridgeProcess(folder, bus, "[Broker]\nHost=127.0.0.1\nPort=%d\n[Bridge]\n"
                               "Node=c%d\n%s" % (broker.port, run, lines), "connected%d" % run)
        bridge.start()
        bridge.wait_log("connected to")
        connected_stop.append(stop_time(bridge, lamp, bus))
    silent.close()
    return waiting_stop, claimed, connected_stop


def ratio(value, reference):
    return "%.1f" % (value / reference) if reference > 0 else "-"


def main():
    # Device events reach only the bridges of a namespace of its own.
    bridge_fixture.enter_private_network()
    names = ["bridge", "sim", "sim_library_dir", "send_uevent"]
    bridge_fixture.PROGRAMS.update(zip(names, sys.argv[1:5]))
    folder = tempfile.mkdtemp(prefix="pellora-mqtt-bench-")
    stock = Broker(folder)
    figures = {}
    try:
        nodelay = Broker(folder, [NODELAY])
        for name, broker in [("stock", stock), ("nodelay", nodelay)]:
            figures[name] = (spread(echoes(broker)),) + latencies(folder, broker, name)
        nodelay.kill()
        to_request = request_latencies(folder, stock)
        rate, rss_after = throughput(folder, stock)
        fleets = [fleet(folder, stock, count) for count in FLEETS]
        wakeups = idle_wakeups(folder, stock)
        waiting_stop, claimed, connected_stop = responses(folder, stock)
    finally:
        stock.kill()
        shutil.rmtree(folder, ignore_errors=True)
    (echo, times, rss_one), (echo_nodelay, times_nodelay, _) = figures["stock"], figures["nodelay"]
    confirmed, confirmed_nodelay = spread(times), spread(times_nodelay)
    print("| measure | stock mosquitto | ratio to its echo | with %s |" % NODELAY)
    print("|---|---:|---:|---:|")
    print("| broker's own echo, publish to receive, median / p99 (ms, %d messages) | %s / %s | 1 "
          "| %s / %s |" % (COMMANDS, milliseconds(echo[0]), milliseconds(echo[1]),
                           milliseconds(echo_nodelay[0]), milliseconds(echo_nodelay[1])))
    print("| publish to confirmed state received, median / p99 (ms, %d commands) | %s / %s "
          "| %s / %s | %s / %s |"
          % (COMMANDS, milliseconds(confirmed[0]), milliseconds(confirmed[1]),
             ratio(confirmed[0], echo[0]), ratio(confirmed[1], echo[1]),
             milliseconds(confirmed_nodelay[0]), milliseconds(confirmed_nodelay[1])))
    print("| limit: 2 x echo + 1 ms, median / p99 (ms) | %s / %s | | |"
          % (milliseconds(2 * echo[0] + 0.001), milliseconds(2 * echo[1] + 0.001)))
    print("| publish to SetState request, median / p99 (ms, %d commands, under strace) | %s / %s "
          "| | |" % (COMMANDS, milliseconds(statistics.median(to_request)),
                     milliseconds(percentile(to_request, 0.99))))
    print("| commands per second sustained (%d pipelined) | %.0f | | |" % (COMMANDS, rate))
    for count, (startup, recovery, rss_many) in zip(FLEETS, fleets):
        print("| %d bridges x %d switches: start until every config is retained (s) | %.2f | | |"
              % (count, SWITCHES_PER_BRIDGE, startup))
        print("| same, broker restart until every retained topic is back (s) | %.2f | | |"
              % recovery)
        print("| same, resident memory of the largest bridge (KiB) | %d | | |" % rss_many)
    print("| resident memory, one switch: after start / after %d commands (KiB) | %d / %d | | |"
          % (COMMANDS, rss_one, rss_after))
    print("| idle wake-ups a minute (keepalive 60 s) | %.1f | | |" % wakeups)
    print()
    print("| while the bridge ... (median / longest of %d runs, ms) | SIGTERM to exit, end state "
          "applied | switch plugged in to claimed |" % RESPONSE_RUNS)
    print("|---|---:|---:|")
    print("| waits for a broker host that drops packets | %s / %s | %s |"
          % (milliseconds(statistics.median(waiting_stop)), milliseconds(max(waiting_stop)),
             "%s / %s" % (milliseconds(statistics.median(claimed)), milliseconds(max(claimed)))
             if claimed else "- (no private network namespace)"))
    print("| is connected to the stock broker | %s / %s | |"
          % (milliseconds(statistics.median(connected_stop)), milliseconds(max(connected_stop))))


if __name__ == "__main__":
    main()
