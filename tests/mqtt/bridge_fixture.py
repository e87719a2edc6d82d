# SPDX-License-Identifier: GPL-3.0-or-later
"""What the bridge's tests run: a real mosquitto on a free loopback port, simulated buses,
the production pellora-mqtt, and a paho client as the other side. Every process is started
here and ended by its own id."""

import itertools
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import paho.mqtt.client as mqtt

# Set by the test's main from its command line.
PROGRAMS = {}

# The limit of a wait for one event: generous, since the programs carry sanitizers and the
# machine may be busy with other work. Big work, such as messages of hundreds of MiB, has
# minutes.
WAIT_SECONDS = 60
BIG_WORK_SECONDS = 600

PRIVATE_NETWORK = os.environ.get("MQTT_TEST_PRIVATE_NETWORK") == "1"


def enter_private_network():
    """Runs the program again in a network namespace of its own, which keeps its device
    events from the machine's other udev listeners; it needs root. Without it the program runs
    here, and what needs device events skips."""
    if PRIVATE_NETWORK or subprocess.run(["unshare", "--net", "true"],
                                         capture_output=True).returncode != 0:
        return
    os.environ["MQTT_TEST_PRIVATE_NETWORK"] = "1"
    os.execvp("unshare", ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$@"',
                          "sh", sys.executable] + sys.argv)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening_sockets(pid):
    """The loopback TCP ports a process listens on."""
    inodes = set()
    for descriptor in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, descriptor))
        except FileNotFoundError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    ports = set()
    with open("/proc/%d/net/tcp" % pid) as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            # local address, state 0A (LISTEN), inode
            if fields[3] == "0A" and fields[9] in inodes:
                ports.add(int(fields[1].split(":")[1], 16))
    return ports


def wait_until(condition, what, seconds=WAIT_SECONDS):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out after %d s waiting for %s" % (seconds, what))


class Broker:
    """mosquitto on 127.0.0.1; extra_config lines go into its listener's configuration.

    mosquitto cannot bind port 0 (listener 0 is a unix socket), so a free port is chosen and
    another is tried when something took it before the broker bound it. The broker counts as
    started once the listening socket is its own, not merely one that answers."""

    def __init__(self, folder, extra_config=(), port=None):
        self.folder = folder
        self.extra_config = list(extra_config)
        self.process = None
        for attempt in range(5):
            self.port = port or free_port()
            if self.start(fixed_port=port is not None) or port is not None:
                return
        raise AssertionError("mosquitto found no free port")

    def start(self, fixed_port=True):
        """Starts the broker on its port; False when the port was taken and may be changed."""
        config = os.path.join(self.folder, "mosquitto-%d.conf" % self.port)
        # "user root": a broker started by root keeps reading the test's private files.
        lines = ["listener %d 127.0.0.1" % self.port, "persistence false",
                 "user root"] + self.extra_config
        if not any(line.startswith(("allow_anonymous", "password_file")) for line in lines):
            lines.append("allow_anonymous true")
        with open(config, "w") as file:
            file.write("\n".join(lines) + "\n")
        self.log = open(os.path.join(self.folder, "mosquitto.log"), "a")
        self.process = subprocess.Popen(["mosquitto", "-c", config], stdout=self.log,
                                        stderr=subprocess.STDOUT)
        ended = wait_until(self._listening_or_ended, "mosquitto on port %d" % self.port)
        if ended == "listening":
            return True
        self.log.close()
        if fixed_port or "Address already in use" not in self.log_text():
            raise AssertionError("mosquitto ended with %s" % self.process.returncode)
        return False

    def _listening_or_ended(self):
        if self.process.poll() is not None:
            return "ended"
        try:
            return "listening" if self.port in listening_sockets(self.process.pid) else None
        except FileNotFoundError:  # ended meanwhile
            return None

    def log_text(self):
        with open(os.path.join(self.folder, "mosquitto.log"), errors="replace") as file:
            return file.read()

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log.close()


def as_bytes(value):
    return value if isinstance(value, bytes) else str(value).encode()


def memory_kib(pid, field):
    """A memory figure of a running process from /proc, in KiB: VmRSS, or VmHWM, its peak."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for process %d" % (field, pid))


class Bus:
    """A simulated USB bus of its own: state file, record folder and empty sysfs, and the
    runtime folder of the machine it stands for."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(os.path.join(folder, "installed"))
        os.makedirs(os.path.join(folder, "sys"))
        self.runtime = os.path.join(folder, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.path = os.path.join(folder, "bus")
        self.sim("create")

    def environment(self):
        return {"PELLORA_SIM_BUS": self.path,
                "PELLORA_INSTALLED_DIR": os.path.join(self.folder, "installed"),
                "PELLORA_SYSFS_ROOT": os.path.join(self.folder, "sys"),
                "XDG_RUNTIME_DIR": self.runtime,
                "LD_LIBRARY_PATH": PROGRAMS["sim_library_dir"]}

    def sim(self, *arguments):
        result = subprocess.run([PROGRAMS["sim"], "--bus", self.path] + list(arguments),
                                check=True, capture_output=True, text=True)
        return result.stdout.strip()

    def add_switch(self, serial, install=True, **fields):
        # Values may be bytes: device texts are 8-bit.
        device = self.sim("add-switch", "serial=" + serial,
                          *(key.replace("_", "-").encode() + b"=" + as_bytes(value)
                            for key, value in fields.items()))
        if install:
            self.install(serial)
        return device

    def install(self, serial):
        open(os.path.join(self.folder, "installed", serial), "w").close()

    def is_on(self, device):
        return self.sim("get", device, "on") == "yes"

    def requests(self, answered_only=False):
        """The control requests since the last call, as (device, request, value); with
        answered_only, those the device answered, without a silent device's timeouts."""
        log = self.sim("log")
        self.sim("clear-log")
        found = []
        for line in log.splitlines():
            if line.startswith("usb_control_msg ") and not (
                    answered_only and int(line.rsplit(" -> ", 1)[1]) < 0):
                fields = dict(part.split("=", 1) for part in line.split()[1:] if "=" in part)
                found.append((fields["dev"], int(fields["request"]), int(fields["value"])))
        return found


class BridgeProcess:
    """The production pellora-mqtt on a bus, with a configuration written for it."""

    def __init__(self, folder, bus, config_text, name="bridge"):
        self.config = os.path.join(folder, name + ".conf")
        with open(self.config, "w") as file:
            file.write(config_text)
        self.log_path = os.path.join(folder, name + ".log")
        self.bus = bus
        self.process = None
        self.wrapped = False

    def start(self, wrapper=(), machine_id=None):
        """wrapper: a command that runs the bridge, such as strace with its options.
        machine_id: the bridge runs in a mount namespace of its own where /etc/machine-id
        holds this, as on another machine (needs root)."""
        self.wrapped = bool(wrapper)
        environment = dict(os.environ)
        environment.update(self.bus.environment())
        # The leak checker cannot run under ptrace.
        environment["ASAN_OPTIONS"] = "detect_leaks=%d" % (not wrapper)
        command = list(wrapper) + [PROGRAMS["bridge"], "--config", self.config]
        if machine_id:
            path = self.config + ".machine-id"
            with open(path, "w") as file:
                file.write(machine_id + "\n")
            # unshare and sh exec the bridge: its process is the one started here.
            command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                       'mount --bind "$0" /etc/machine-id && exec "$@"', path] + command
        with open(self.log_path, "a") as log:
            self.process = subprocess.Popen(command, stdout=log, stderr=log, env=environment)
        return self

    def log(self):
        with open(self.log_path, errors="replace") as file:
            return file.read()

    def stop(self, signal_number=signal.SIGTERM):
        if self.process.poll() is None:
            if self.wrapped:  # the bridge is the wrapper's child
                with open("/proc/%d/task/%d/children" % ((self.process.pid,) * 2)) as file:
                    for child in file.read().split():
                        os.kill(int(child), signal_number)
            else:
                self.process.send_signal(signal_number)
        return self.process.wait(timeout=WAIT_SECONDS)

    def wait_log(self, text, count=1):
        wait_until(lambda: self.log().count(text) >= count,
                   "%r %d times in the bridge's log" % (text, count))


class Client:
    """A paho client that keeps every message it receives."""

    def __init__(self, port, topics=("#",), client_id="", credentials=None):
        self.messages = []
        self.arrived = threading.Condition()
        self.client = mqtt.Client(client_id=client_id)
        if credentials:
            self.client.username_pw_set(*credentials)
        self.client.on_message = self._received
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()
        for topic in topics:
            result, message_id = self.client.subscribe(topic, qos=1)
            assert result == mqtt.MQTT_ERR_SUCCESS
        wait_until(lambda: self.client.is_connected(), "the test client's connection")

    def _received(self, client, userdata, message):
        with self.arrived:
            self.messages.append((message.topic, message.payload.decode("utf-8", "replace"),
                                  bool(message.retain)))
            self.arrived.notify_all()

    def received(self, topic=None):
        with self.arrived:
            return [m for m in self.messages if topic is None or m[0] == topic]

    def wait_count(self, topic, count, seconds=WAIT_SECONDS):
        """Waits until the topic has had count messages, woken by each arrival."""
        with self.arrived:
            if not self.arrived.wait_for(
                    lambda: sum(m[0] == topic for m in self.messages) >= count, seconds):
                raise AssertionError("timed out after %d s waiting for %d messages on %s"
                                     % (seconds, count, topic))

    def last(self, topic):
        found = self.received(topic)
        return found[-1][1] if found else None

    def wait_for(self, topic, payload, retained=None, after=0, seconds=WAIT_SECONDS):
        """Waits for a message, counting only those that came after the first `after`."""
        def seen():
            return any(m[1] == payload and (retained is None or m[2] == retained)
                       for m in self.received(topic)[after:])
        wait_until(seen, "%s = %r" % (topic, payload), seconds)

    def publish(self, topic, payload, retain=False, seconds=WAIT_SECONDS):
        self.publish_many(topic, [payload], retain, seconds)

    def publish_many(self, topic, payloads, retain=False, seconds=WAIT_SECONDS):
        """Publishes one after the other without waiting for each, then waits until the broker
        has acknowledged them all, each within `seconds`."""
        sent = [self.client.publish(topic, payload, qos=1, retain=retain) for payload in payloads]
        for payload, info in zip(payloads, sent):
            info.wait_for_publish(timeout=seconds)
            if not info.is_published():
                raise AssertionError("timed out after %d s waiting for the broker to take a "
                                     "message of %d bytes on %s" % (seconds, len(payload), topic))

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def retained_messages(port, topic_filter, credentials=None):
    """Every retained message under a filter, as a new subscriber receives them: the broker
    sends them when it takes the subscription, so before a marker published afterwards on the
    same connection comes back."""
    marker = "pellora-test/marker/%d" % next(MARKERS)
    client = Client(port, [topic_filter, marker], credentials=credentials)
    client.publish(marker, "end")
    client.wait_for(marker, "end")
    client.close()
    return {topic: payload for topic, payload, retained in client.received()
            if retained and topic != marker}


MARKERS = itertools.count()


class SilentListener:
    """A loopback port whose accept queue is full: the kernel drops every further SYN, as a
    firewall or a host that is down does, so a connect() to it waits for minutes."""

    def __init__(self, port=0):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        # A backlog of 0 queues one connection; it is never accepted.
        self.filler = socket.create_connection(("127.0.0.1", self.port))

    def syn_sent_from(self, pid):
        """Whether the process has a connection to the port that waits for an answer to its
        SYN (state SYN_SENT in /proc)."""
        with open("/proc/%d/net/tcp" % pid) as table:
            for line in table.readlines()[1:]:
                fields = line.split()
                if fields[3] == "02" and int(fields[2].split(":")[1], 16) == self.port:
                    return True
        return False

    def close(self):
        self.filler.close()
        self.listener.close()


class ScriptedBroker:
    """A loopback listener that reads each connection's first packet (the CONNECT) and
    answers it with fixed bytes, then leaves the connection to the client: brokers that
    mosquitto cannot play."""

    def __init__(self, answer):
        self.answer = answer
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.connections = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:  # closed
                return
            self.connections.append(connection)
            try:
                self._read_packet(connection)
                connection.sendall(self.answer)
            except OSError:
                connection.close()

    @staticmethod
    def _read_packet(connection):
        connection.recv(1)  # the packet type
        length, shift = 0, 0
        while True:  # the remaining length, 7 bits a byte
            byte = connection.recv(1)[0]
            length |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                break
        while length > 0:
            length -= len(connection.recv(length))

    def close(self):
        self.listener.close()
        for connection in self.connections:
            connection.close()


class BridgeTestCase(unittest.TestCase):
    """A scratch folder and a broker for each test; buses, bridges and clients made on demand
    are ended when the test ends."""

    broker_config = ()

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pellora-mqtt-test-")
        self.broker = Broker(self.folder, self.broker_config)
        self.bridges = []
        self.clients = []
        self.bus_count = 0

    def tearDown(self):
        result = self._outcome.result
        if any(test is self for test, _ in result.failures + result.errors):
            for bridge in self.bridges:
                print("--- %s:\n%s" % (bridge.log_path, bridge.log()))
        for bridge in self.bridges:
            if bridge.process and bridge.process.poll() is None:
                bridge.process.kill()
                bridge.process.wait()
        for client in self.clients:
            client.close()
        self.broker.kill()
        shutil.rmtree(self.folder, ignore_errors=True)

    def new_bus(self):
        self.bus_count += 1
        return Bus(os.path.join(self.folder, "bus%d" % self.bus_count))

    def bridge(self, bus, config="", node="node1", name="bridge", start=True,
               broker="Host=127.0.0.1\n", wrapper=()):
        """config follows the [Bridge] keys; broker holds [Broker] keys besides Port."""
        text = "[Broker]\n%sPort=%d\n[Bridge]\nNode=%s\n%s" % (
            broker, self.broker.port, node, config)
        bridge = BridgeProcess(self.folder, bus, text, name)
        self.bridges.append(bridge)
        return bridge.start(wrapper) if start else bridge

    def client(self, topics=("#",)):
        client = Client(self.broker.port, topics)
        self.clients.append(client)
        return client


def discovery(client, object_id, prefix="homeassistant"):
    payload = client.last("%s/switch/%s/config" % (prefix, object_id))
    return json.loads(payload) if payload else None
