# SPDX-License-Identifier: GPL-3.0-or-later
"""pellora-mqtt beside a running Pellora, in a session bus of their own (run under
dbus-run-session): the production tray in Xvfb with trayer as its XEmbed tray, the production
bridge, a real mosquitto and PLW, all on one simulated bus. The switch the tray holds is
reached through the tray; changes made at the tray are published; once the tray is killed,
the bridge holds the switch itself, and hands it back when the tray comes again; a stalled tray
delays nothing else.

Usage: coexistence_test.py BRIDGE SIM_TOOL SIM_LIBRARY_DIR PELLORA PLW LEAK_SUPPRESSIONS"""

import hashlib
import os
import re
import signal
import subprocess
import sys
import unittest

import bridge_fixture
from bridge_fixture import BridgeTestCase, discovery, wait_until

TRAY_SERVICE = "example.pellora.Pellora1"
STATE = "pellora/node1/KV000001/state"
AVAILABLE = "pellora/node1/KV000001/available"
COMMAND = "pellora/node1/KV000001/set"


def complete_line(path):
    """The file's first line once it is complete, else None."""
    with open(path) as file:
        text = file.read()
    return text.partition("\n")[0] if "\n" in text else None


class Desktop:
    """Xvfb on a free display with trayer along its top edge; processes ended by their ids."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        display_file = os.path.join(folder, "display")
        with open(display_file, "w") as display:
            self.start(["Xvfb", "-displayfd", str(display.fileno()), "-screen", "0",
                        "640x480x24", "-nolisten", "tcp", "-nolisten", "unix", "-noreset"],
                       "xvfb", dict(os.environ), pass_fds=(display.fileno(),))
        self.display = ":" + wait_until(lambda: complete_line(display_file),
                                        "the X server's display")
        self.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                    "--height", "24", "--SetDockType", "true"], "trayer")
        wait_until(lambda: '"panel": ("panel" "trayer")' in self.windows(), "trayer")

    def environment(self):
        environment = dict(os.environ)
        environment["DISPLAY"] = self.display
        return environment

    def start(self, command, name, environment=None, pass_fds=()):
        with open(os.path.join(self.folder, name + ".log"), "a") as log:
            process = subprocess.Popen(command, stdout=log, stderr=log, pass_fds=pass_fds,
                                       env=environment or self.environment())
        self.processes.append(process)
        return process

    def run(self, *command):
        return subprocess.run(command, check=True, capture_output=True, text=True,
                              env=self.environment()).stdout

    def windows(self):
        return self.run("xwininfo", "-root", "-tree")

    def icon_place(self):
        """Where Pellora's icon sits in trayer, or None."""
        found = re.search(r'"Pellora": \("Pellora" "Pellora"\)  2\dx2\d\+0\+0  \+(\d+)\+(\d+)$',
                          self.windows(), re.MULTILINE)
        return (int(found.group(1)), int(found.group(2))) if found else None

    def icon(self):
        """The icon's pixels, as a checksum."""
        x, y = self.icon_place()
        image = subprocess.run(["import", "-window", "root", "-crop", "22x22+%d+%d" % (x, y),
                                "+repage", "rgb:-"], check=True, capture_output=True,
                               env=self.environment()).stdout
        return hashlib.md5(image).hexdigest()

    def click_icon(self):
        x, y = self.icon_place()
        self.run("xdotool", "mousemove", str(x + 11), str(y + 11), "click", "1")

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
                process.wait()


class Coexistence(BridgeTestCase):
    def setUp(self):
        super().setUp()
        self.desktop = Desktop(self.folder)
        self.addCleanup(self.desktop.close)
        self.bus = self.new_bus()
        self.lamp = self.bus.add_switch("KV000001", name="Desk lamp")
        self.fan = self.bus.add_switch("KV000002", firmware="1.2.3")
        self.config = os.path.join(self.folder, "config")
        runtime = os.path.join(self.folder, "runtime")
        os.makedirs(self.config)
        os.makedirs(runtime, mode=0o700)
        self.write_tray_settings("")
        self.tray_environment = self.desktop.environment()
        self.tray_environment.update(self.bus.environment())
        self.tray_environment.update({"XDG_CONFIG_HOME": self.config, "XDG_RUNTIME_DIR": runtime,
                                      "LSAN_OPTIONS": "suppressions=" + PROGRAMS_EXTRA["leaks"]})
        self.start_tray()

    def write_tray_settings(self, extra):
        with open(os.path.join(self.config, "Pellora.ini"), "w", newline="") as ini:
            ini.write("[Main]\r\ninfo=0\r\n[Switch]\r\nn=1\r\n1=KV000001\r\n"
                      "[Terminate]\r\nKV000001=0\r\n" + extra)  # off when the tray ends

    def start_tray(self):
        self.tray = self.desktop.start([PROGRAMS_EXTRA["pellora"]], "pellora",
                                       self.tray_environment)
        wait_until(lambda: subprocess.run(["busctl", "--user", "status", TRAY_SERVICE],
                                          capture_output=True).returncode == 0,
                   "the tray's service")
        wait_until(self.desktop.icon_place, "the tray's icon")

    def command(self, client, payload):
        """An MQTT command for the lamp, and its state published."""
        count = len(client.received(STATE))
        client.publish(COMMAND, payload)
        client.wait_for(STATE, payload, after=count)

    def switchings(self, device):
        """The state requests (request 1) to a device since the last look, as its values."""
        return [value for dev, request, value in self.bus.requests()
                if dev == device and request == 1]

    def holder(self, device):
        return self.bus.sim("get", device, "holder").split("/")[0]

    def opens_since(self):
        """The opening calls on the bus since the last look: the bridge's own connection."""
        log = self.bus.sim("log")
        self.bus.sim("clear-log")
        return [line for line in log.splitlines()
                if line.startswith(("usb_open", "usb_claim_interface"))]

    def lie_then_click(self):
        """Another client's signal under the tray's names, then a click that turns the switch
        off: only the click may be published."""
        subprocess.run(["busctl", "--user", "emit", "/example/pellora/Pellora1", TRAY_SERVICE,
                        "StateChanged", "sb", "KV000001", "true"], check=True)
        self.desktop.click_icon()

    def plw(self, *arguments):
        environment = self.tray_environment.copy()
        return subprocess.run([PROGRAMS_EXTRA["plw"]] + list(arguments), capture_output=True,
                              text=True, env=environment)

    def test_switch_of_the_tray_goes_through_the_tray_until_it_is_killed(self):
        bridge = self.bridge(self.bus)
        client = self.client()
        bridge.wait_log("switch KV000001 is available through its owner")
        bridge.wait_log("switch KV000002 is available")
        client.wait_for(AVAILABLE, "online")
        client.wait_for(STATE, "OFF")
        tray = str(self.tray.pid)
        self.assertEqual(self.holder(self.lamp), tray)
        self.assertEqual(self.holder(self.fan), str(bridge.process.pid))
        self.opens_since()
        off_icon = self.desktop.icon()

        # The tray tells the name, neither type nor firmware.
        config = wait_until(lambda: discovery(client, "pellora_KV000001"), "discovery")
        self.assertEqual(config["device"]["name"], "Desk lamp")
        self.assertEqual(config["device"]["model"], "Pellora switch")
        self.assertNotIn("sw_version", config["device"])
        config = wait_until(lambda: discovery(client, "pellora_KV000002"), "discovery")
        self.assertEqual(config["device"]["sw_version"], "1.2.3")

        # A command over MQTT reaches the switch through the tray; the icon follows. Its state
        # is published on the tray's signal, once the tray has set it.
        count = len(client.received(STATE))
        client.publish(COMMAND, "ON")
        client.wait_count(STATE, count + 1)
        self.assertEqual([m[1] for m in client.received(STATE)[count:]], ["ON"])
        self.assertTrue(self.bus.is_on(self.lamp))
        wait_until(lambda: self.desktop.icon() != off_icon, "the icon of a switch turned on")
        on_icon = self.desktop.icon()
        self.assertEqual(self.opens_since(), [])
        self.assertEqual(self.holder(self.lamp), tray)

        # Changes made at the tray are published: a click, then PLW through the tray.
        cases = [  # how, state after, icon after
            (self.lie_then_click, "OFF", off_icon),
            (lambda: self.assertEqual(self.plw("/N=KV000001", "/S=on").returncode, 0),
             "ON", on_icon),
        ]
        for change, state, icon in cases:
            with self.subTest(state=state):
                count = len(client.received(STATE))
                change()
                client.wait_count(STATE, count + 1)
                self.assertEqual([m[1] for m in client.received(STATE)[count:]], [state])
                self.assertEqual(self.bus.is_on(self.lamp), state == "ON")
                wait_until(lambda: self.desktop.icon() == icon, "the icon of " + state)
        self.assertEqual(self.opens_since(), [])

        # The tray killed: the bridge takes the switch itself, as it is, and serves it.
        self.bridge_takes_over_when_the_tray_ends(bridge, client, signal.SIGKILL)
        self.assertTrue(self.bus.is_on(self.lamp))
        self.command(client, "OFF")
        self.assertFalse(self.bus.is_on(self.lamp))

    def test_tray_ending_as_at_log_out_leaves_the_switch_to_the_bridge(self):
        bridge = self.bridge(self.bus)
        client = self.client()
        bridge.wait_log("switch KV000001 is available through its owner")
        # Published once the bridge is connected, so after it subscribed to its commands.
        client.wait_for(AVAILABLE, "online")
        self.command(client, "ON")
        self.assertTrue(self.bus.is_on(self.lamp))
        # Ending as at log-out, the tray applies its end state "off" before it lets go.
        self.bridge_takes_over_when_the_tray_ends(bridge, client, signal.SIGTERM)
        self.assertFalse(self.bus.is_on(self.lamp))
        self.assertEqual(client.last(STATE), "OFF")

    def bridge_takes_over_when_the_tray_ends(self, bridge, client, signal_number):
        available, states = len(client.received(AVAILABLE)), len(client.received(STATE))
        self.tray.send_signal(signal_number)
        self.tray.wait()
        bridge.wait_log("switch KV000001 is available\n")
        wait_until(lambda: self.holder(self.lamp) == str(bridge.process.pid),
                   "the bridge holding the switch")
        # Published anew once the bridge holds the switch itself, with the state it reads.
        client.wait_for(AVAILABLE, "online", after=available)
        client.wait_for(STATE, "ON" if self.bus.is_on(self.lamp) else "OFF", after=states)
        self.assertEqual(client.last(AVAILABLE), "online")

    def test_switch_the_tray_lends_is_offline_meanwhile_and_never_taken(self):
        bridge = self.bridge(self.bus)
        client = self.client()
        bridge.wait_log("switch KV000001 is available through its owner")
        client.wait_for(AVAILABLE, "online")  # the bridge is connected: changes are published
        count = len(client.received(AVAILABLE))
        # A borrower that leaves at once: the tray lets go, then takes the switch back.
        subprocess.run(["busctl", "--user", "call", TRAY_SERVICE, "/example/pellora/Pellora1",
                        TRAY_SERVICE, "Release", "s", "KV000001"], check=True)
        client.wait_for(AVAILABLE, "offline", after=count)
        client.wait_for(AVAILABLE, "online", after=count + 1)
        bridge.wait_log("switch KV000001 is unavailable: its owner lost it")
        bridge.wait_log("switch KV000001 is available through its owner", count=2)
        self.assertEqual(self.holder(self.lamp), str(self.tray.pid))

    def tray_takes_its_switch_back(self, bridge, client):
        """The tray, started again, gets its switch from the bridge and applies its start state
        "off"; PLW through the tray and MQTT commands then reach it."""
        told = ["switch KV000001 is handed over to its owner",
                "switch KV000001 is available through its owner"]
        before = [bridge.log().count(line) for line in told]
        self.write_tray_settings("[Startup]\r\nKV000001=0\r\n")
        self.start_tray()
        wait_until(lambda: self.holder(self.lamp) == str(self.tray.pid), "the tray holding it")
        for line, count in zip(told, before):
            bridge.wait_log(line, count=count + 1)
        wait_until(lambda: not self.bus.is_on(self.lamp), "the tray's start state")
        self.assertEqual(self.plw("/N=KV000001", "/S=on").returncode, 0)
        self.assertTrue(self.bus.is_on(self.lamp))
        self.command(client, "OFF")
        self.assertEqual(client.last(AVAILABLE), "online")
        # The fan, which the tray does not use, stayed with the bridge.
        self.assertEqual(self.holder(self.fan), str(bridge.process.pid))

    def test_tray_that_comes_back_gets_its_switch_back(self):
        # The bridge's end state "on" would show, were it applied at a hand-over.
        bridge = self.bridge(self.bus, "[Switch KV000001]\nEndState=on\n")
        client = self.client()
        bridge.wait_log("switch KV000001 is available through its owner")
        client.wait_for(AVAILABLE, "online")
        rounds = [  # how the tray ends, the switchings it makes as it ends
            (signal.SIGKILL, []),
            (signal.SIGTERM, [0]),
        ]
        for signal_number, tray_end in rounds:
            with self.subTest(signal=signal_number):
                self.switchings(self.lamp)
                self.bridge_takes_over_when_the_tray_ends(bridge, client, signal_number)
                self.command(client, "ON")
                self.tray_takes_its_switch_back(bridge, client)
                # The tray's end, the command, the tray's start state, PLW, the command.
                self.assertEqual(self.switchings(self.lamp), tray_end + [1, 0, 1, 0])

    def test_bridge_started_first_hands_the_switch_to_the_tray(self):
        # A login where the bridge starts before the tray.
        self.tray.kill()
        self.tray.wait()
        bridge = self.bridge(self.bus, "[Switch KV000001]\nEndState=on\n")
        client = self.client()
        bridge.wait_log("switch KV000001 is available\n")
        client.wait_for(AVAILABLE, "online")
        self.command(client, "ON")
        self.switchings(self.lamp)
        self.tray_takes_its_switch_back(bridge, client)
        self.assertEqual(self.switchings(self.lamp), [0, 1, 0])

    def test_stalled_tray_delays_only_its_own_switch(self):
        bridge = self.bridge(self.bus)
        client = self.client()
        bridge.wait_log("switch KV000001 is available through its owner")
        bridge.wait_log("switch KV000002 is available")
        client.wait_for(AVAILABLE, "online")
        fan_state = "pellora/node1/KV000002/state"
        told = len(bridge.log())
        self.tray.send_signal(signal.SIGSTOP)
        try:
            # A new connection publishes everything again, the tray's switch included.
            self.clients.pop().close()
            self.broker.kill()
            bridge.wait_log("connection to the broker lost")
            self.broker.start()
            bridge.wait_log("connected to", count=2)
            client = self.client()
            client.wait_for(AVAILABLE, "online")
            lamp_states = len(client.received(STATE))
            # A command the stalled tray is to carry out, then one for the bridge's own switch.
            client.publish(COMMAND, "ON")
            count = len(client.received(fan_state))
            client.publish("pellora/node1/KV000002/set", "ON")
            client.wait_for(fan_state, "ON", after=count)
            self.assertTrue(self.bus.is_on(self.fan))
            self.assertFalse(self.bus.is_on(self.lamp))
            # The tray is stalled, not gone: its switch stays available.
            self.assertEqual(client.last(AVAILABLE), "online")
        finally:
            self.tray.send_signal(signal.SIGCONT)
        wait_until(lambda: self.bus.is_on(self.lamp), "the tray's command")
        client.wait_for(STATE, "ON", after=lamp_states)
        self.assertEqual(client.last(AVAILABLE), "online")
        stalled = bridge.log()[told:]
        self.assertNotIn("KV000001 is unavailable", stalled)
        self.assertNotIn("did not report its state", stalled)


# Set by main besides bridge_fixture.PROGRAMS.
PROGRAMS_EXTRA = {}

if __name__ == "__main__":
    bridge_fixture.PROGRAMS.update(zip(["bridge", "sim", "sim_library_dir"], sys.argv[1:4]))
    PROGRAMS_EXTRA.update(zip(["pellora", "plw", "leaks"], sys.argv[4:7]))
    unittest.main(argv=[sys.argv[0]] + sys.argv[7:], verbosity=2)
