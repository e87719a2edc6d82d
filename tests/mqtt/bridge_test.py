# SPDX-License-Identifier: GPL-3.0-or-later
"""pellora-mqtt as users run it: the production program on simulated buses, a real mosquitto,
and a real client on the other side.

Usage: bridge_test.py BRIDGE SIM_TOOL SIM_LIBRARY_DIR SEND_UEVENT [unittest arguments]"""

import json
import os
import signal
import subprocess
import sys
import time
import unittest

import paho.mqtt.client as mqtt

import bridge_fixture
from bridge_fixture import (BIG_WORK_SECONDS, PRIVATE_NETWORK, WAIT_SECONDS, BridgeTestCase,
                            Client, discovery, memory_kib, retained_messages, wait_until)


class Discovery(BridgeTestCase):
    def test_retained_discovery_state_and_availability(self):
        bus = self.new_bus()
        bus.add_switch("KV000001", name="Desk lamp", on="yes", firmware="1.2.300")
        bus.add_switch("KV000002", type=1, firmware="1.0.0")
        bus.add_switch("KV000003", name=b'Say "hi" \\ \t\xe9')  # Windows-1252 text
        self.bridge(bus)
        client = self.client()
        for serial in ["KV000002", "KV000003"]:
            client.wait_for("pellora/node1/%s/state" % serial, "OFF")

        retained = retained_messages(self.broker.port, "#")
        self.assertEqual(retained["pellora/node1/status"], "online")
        cases = [  # serial, state, device name, model, firmware
            ("KV000001", "ON", "Desk lamp", "Pellora switch type 2", "1.2.300"),
            ("KV000002", "OFF", "KV000002", "Pellora switch type 1", "1.0.0"),
            ("KV000003", "OFF", 'Say "hi" \\ \t\u00e9', "Pellora switch type 2", "1.2.3"),
        ]
        for serial, state, name, model, firmware in cases:
            with self.subTest(serial=serial):
                base = "pellora/node1/" + serial
                self.assertEqual(retained[base + "/state"], state)
                self.assertEqual(retained[base + "/available"], "online")
                config = json.loads(
                    retained["homeassistant/switch/pellora_%s/config" % serial])
                self.assertEqual(config["unique_id"], "pellora_" + serial)
                # The device's one entity: Home Assistant names it by the device.
                self.assertIn("name", config)
                self.assertIsNone(config["name"])
                self.assertEqual(config["state_topic"], base + "/state")
                self.assertEqual(config["command_topic"], base + "/set")
                self.assertEqual(config["payload_on"], "ON")
                self.assertEqual(config["payload_off"], "OFF")
                self.assertEqual(config["availability"],
                                 [{"topic": "pellora/node1/status"}, {"topic": base + "/available"}])
                self.assertEqual(config["availability_mode"], "all")
                self.assertEqual(config["device_class"], "outlet")
                self.assertEqual(config["device"], {
                    "identifiers": ["pellora_" + serial], "name": name,
                    "manufacturer": "Pellora Systems", "model": model,
                    "sw_version": firmware, "serial_number": serial})
                self.assertEqual(config["origin"]["name"], "pellora-mqtt")
                self.assertRegex(config["origin"]["sw_version"], r"^\d+\.\d+")

    def test_discovery_sent_again_when_home_assistant_comes_online(self):
        bus = self.new_bus()
        bus.add_switch("KV000001")
        self.bridge(bus)
        client = self.client()
        topic = "homeassistant/switch/pellora_KV000001/config"
        client.wait_for("pellora/node1/KV000001/state", "OFF")
        config = wait_until(lambda: discovery(client, "pellora_KV000001"), "the config")
        self.assertEqual(config["state_topic"], "pellora/node1/KV000001/state")
        sent = client.last(topic)
        before = len(client.received(topic))
        client.publish("homeassistant/status", "offline")
        client.publish("homeassistant/status", "online")
        client.wait_for(topic, sent, after=before)  # the same config, sent again

    def test_switch_no_longer_served_loses_its_config_and_others_keep_theirs(self):
        first, second = self.new_bus(), self.new_bus()
        first.add_switch("KV000001")
        first.add_switch("KV000002")
        second.add_switch("KV000003")
        bridge = self.bridge(first)
        self.bridge(second, node="node2", name="other")
        client = self.client()
        for serial, node in [("KV000002", "node1"), ("KV000003", "node2")]:
            client.wait_for("pellora/%s/%s/state" % (node, serial), "OFF")
        self.assertEqual(bridge.stop(), 0)

        self.bridge(first, config="Exclude=KV000002\n", name="restarted")
        client.wait_for("homeassistant/switch/pellora_KV000002/config", "")
        client.wait_for("homeassistant/button/pellora_KV000002/config", "")
        retained = retained_messages(self.broker.port, "homeassistant/#")
        self.assertEqual(sorted(retained), ["homeassistant/button/pellora_KV000001/config",
                                            "homeassistant/button/pellora_KV000003/config",
                                            "homeassistant/switch/pellora_KV000001/config",
                                            "homeassistant/switch/pellora_KV000003/config"])


class Commands(BridgeTestCase):
    def test_commands_make_exactly_these_requests(self):
        cases = [  # state before, payload, requests, state after
            (False, "ON", [(1, 1), (0, 0)], "ON"),
            (True, "OFF", [(1, 0), (0, 0)], "OFF"),
            (True, "ON", [(1, 1), (0, 0)], "ON"),
            (False, "TOGGLE", [(0, 0), (1, 1), (0, 0)], "ON"),
            (True, "TOGGLE", [(0, 0), (1, 0), (0, 0)], "OFF"),
        ]
        bus = self.new_bus()
        device = bus.add_switch("KV000001")
        self.bridge(bus)
        client = self.client()
        state_topic = "pellora/node1/KV000001/state"
        client.wait_for(state_topic, "OFF")
        for before, payload, requests, after in cases:
            with self.subTest(before=before, payload=payload):
                bus.sim("set", device, "on=" + ("yes" if before else "no"))
                bus.requests()
                count = len(client.received(state_topic))
                client.publish("pellora/node1/KV000001/set", payload)
                wait_until(lambda: len(client.received(state_topic)) > count, "the new state")
                self.assertEqual(client.last(state_topic), after)
                self.assertEqual(bus.requests(),
                                 [(device, request, value) for request, value in requests])
                self.assertEqual(bus.is_on(device), after == "ON")

    def test_junk_unknown_and_unavailable_change_nothing(self):
        bus = self.new_bus()
        lamp = bus.add_switch("KV000001")
        fan = bus.add_switch("KV000002")
        busy = bus.add_switch("KV000003", claim="busy")
        setup = self.client()
        # Retained before the bridge starts: an old command that must not act.
        setup.publish("pellora/node1/KV000001/set", "ON", retain=True)
        bridge = self.bridge(bus)
        client = self.client()
        client.wait_for("pellora/node1/KV000002/state", "OFF")
        client.wait_for("pellora/node1/KV000003/available", "offline")
        bus.requests()

        junk = [("pellora/node1/KV000001/set", payload) for payload in
                [b"on", b"", b"ONN", b"\x00ON", b"TOGGLE ", b"\xff\xfe", b"ON" * 5000]]
        junk += [("pellora/node1/KV999999/set", b"ON"),      # no such switch
                 ("pellora/node1/KV00000_31/set", b"ON"),    # not the exact escape of KV000001
                 ("pellora/node1/KV000001_/set", b"ON"),
                 ("pellora/node1/KV000003/set", b"ON"),      # cannot be held
                 ("pellora/node1/KV000001/set/more", b"ON"),
                 ("pellora/node2/KV000001/set", b"ON")]
        for topic, payload in junk:
            client.publish(topic, payload)
        # Commands are handled in order: once this one is done, the junk has been seen.
        client.publish("pellora/node1/KV000002/set", "ON")
        client.wait_for("pellora/node1/KV000002/state", "ON")

        self.assertEqual(bus.requests(), [(fan, 1, 1), (fan, 0, 0)])
        self.assertFalse(bus.is_on(lamp))
        self.assertFalse(bus.is_on(busy))
        self.assertNotIn("ON", [m[1] for m in client.received("pellora/node1/KV000001/state")])
        log = bridge.log()
        for text in ["ignored a retained command", 'ignored command "on"',
                     "KV999999, which is not served", "KV000003, which is unavailable"]:
            self.assertIn(text, log)

    def test_a_flood_of_toggles_switches_at_most_once_a_second(self):
        bus = self.new_bus()
        lamp = bus.add_switch("KV000001")
        bus.add_switch("KV000002")
        self.bridge(bus, config="MinimumInterval=1000\n")
        client = self.client()
        client.wait_for("pellora/node1/KV000002/state", "OFF")
        bus.requests()
        state = "pellora/node1/KV000001/state"
        published = len(client.received(state))
        start = time.monotonic()
        # An odd number: the flood implies the lamp turned on.
        client.publish_many("pellora/node1/KV000001/set", ["TOGGLE"] * 2001)
        # Commands are handled in order: once this one is done, the flood has been read.
        client.publish("pellora/node1/KV000002/set", "ON")
        client.wait_for("pellora/node1/KV000002/state", "ON")
        read = time.monotonic()
        # The last command waits at most one interval: the state it leaves is the last one.
        client.wait_for(state, "ON", after=published)
        wait_until(lambda: time.monotonic() > read + 1.5, "the flood's interval to end")
        seconds = read - start
        sets = [r for r in bus.requests() if r[0] == lamp and r[1] == 1]
        self.assertLessEqual(len(sets), int(seconds) + 2,
                             "%d switchings in %.1f s" % (len(sets), seconds))
        self.assertTrue(bus.is_on(lamp))
        self.assertEqual(client.last(state), "ON")

    def test_start_and_end_states(self):
        cases = [  # [Switch] lines, on before start, on after start, on after stop
            ("", True, True, True),
            ("", False, False, False),
            ("StartState=on\nEndState=off\n", False, True, False),
            ("StartState=off\nEndState=unchanged\n", True, False, False),
            ("StartState=2\nEndState=1\n", False, False, True),
        ]
        for lines, before, started, stopped in cases:
            with self.subTest(lines=lines, before=before):
                bus = self.new_bus()
                device = bus.add_switch("KV000001", on="yes" if before else "no")
                bridge = self.bridge(bus, config="[Switch KV000001]\n" + lines)
                client = self.client()
                client.wait_for("pellora/node1/KV000001/state", "ON" if started else "OFF")
                self.assertEqual(bus.is_on(device), started)
                self.assertEqual(bridge.stop(), 0)
                self.assertEqual(bus.is_on(device), stopped)
                if not lines:
                    self.assertNotIn(1, [request for _, request, _ in bus.requests()])
                client.wait_for("pellora/node1/status", "offline")


CONFIG = "homeassistant/switch/pellora_KV000001/config"


def config_nodes(client, topic=CONFIG):
    """The node named by each config published on the topic, in order ("" for a deletion)."""
    return [json.loads(payload)["state_topic"].split("/")[1] if payload else ""
            for _, payload, _ in client.received(topic)]


class HomeAssistant(BridgeTestCase):
    def test_a_storm_of_births_is_answered_once(self):
        bus = self.new_bus()
        bus.add_switch("KV000001")
        bus.add_switch("KV000002")
        bridge = self.bridge(bus)
        client = self.client()
        topics = ["homeassistant/switch/pellora_%s/config" % serial
                  for serial in ["KV000001", "KV000002"]]
        for topic in topics:
            wait_until(lambda: client.last(topic), topic)
        before = [len(client.received(topic)) for topic in topics]
        for _ in range(10):
            client.publish("homeassistant/status", "online")
        # A command after the births: once it is answered, every birth has been handled.
        client.publish("pellora/node1/KV000001/set", "ON")
        client.wait_for("pellora/node1/KV000001/state", "ON")
        self.assertEqual([len(client.received(topic)) for topic in topics],
                         [count + 1 for count in before])
        self.assertEqual(bridge.stop(), 0)

    def test_birth_topic_is_home_assistants_whatever_the_discovery_prefix(self):
        cases = [  # [Bridge] lines, config prefix, birth published on, config sent again
            ("DiscoveryPrefix=disc\n", "disc", "homeassistant/status", True),
            ("DiscoveryPrefix=disc\n", "disc", "disc/status", False),
            ("BirthTopic=hass/status\n", "homeassistant", "hass/status", True),
            ("BirthTopic=hass/status\n", "homeassistant", "homeassistant/status", False),
        ]
        for number, (lines, prefix, birth, answered) in enumerate(cases):
            with self.subTest(lines=lines, birth=birth):
                # A switch of its own, so that no other case's config is retained on its topic.
                serial = "KV00010%d" % number
                bus = self.new_bus()
                bus.add_switch(serial)
                node = "birth%d" % number
                bridge = self.bridge(bus, config=lines, node=node, name=node)
                client = self.client()
                topic = "%s/switch/pellora_%s/config" % (prefix, serial)
                wait_until(lambda: client.last(topic), topic)
                before = len(client.received(topic))
                client.publish(birth, "online")
                client.publish("pellora/%s/%s/set" % (node, serial), "ON")
                client.wait_for("pellora/%s/%s/state" % (node, serial), "ON")
                self.assertEqual(len(client.received(topic)), before + answered)
                self.assertEqual(bridge.stop(), 0)

    def test_switch_moved_to_another_node_is_announced_by_that_node_only(self):
        first, second = self.new_bus(), self.new_bus()
        lamp = first.add_switch("KV000001", name="Desk lamp")
        old = self.bridge(first)
        client = self.client()
        client.wait_for("pellora/node1/KV000001/state", "OFF")
        self.assertEqual(config_nodes(client)[-1], "node1")

        # Unplugged from the first machine (the failed command tells its bridge), plugged
        # into the second.
        first.sim("unplug", lamp)
        client.publish("pellora/node1/KV000001/set", "ON")
        client.wait_for("pellora/node1/KV000001/available", "offline")
        second.add_switch("KV000001", name="Desk lamp")
        self.bridge(second, node="node2", name="new")
        client.wait_for("pellora/node2/KV000001/state", "OFF")
        wait_until(lambda: config_nodes(client)[-1] == "node2", "the second node's config")
        old.wait_log("switch KV000001 is announced by another node")
        moved = len(client.received(CONFIG))

        for _ in range(3):
            client.publish("homeassistant/status", "offline")
            client.publish("homeassistant/status", "online")
        # Commands after the births: once both are answered, each bridge has handled them.
        client.publish("pellora/node1/KV000001/set", "OFF")
        client.publish("pellora/node2/KV000001/set", "ON")
        client.wait_for("pellora/node2/KV000001/state", "ON")
        old.wait_log("ignored command OFF for switch KV000001, which is unavailable")
        self.assertEqual(set(config_nodes(client)[moved:]), {"node2"})
        retained = retained_messages(self.broker.port, "#")
        self.assertEqual(json.loads(retained[CONFIG])["state_topic"],
                         "pellora/node2/KV000001/state")
        self.assertEqual(retained["pellora/node2/KV000001/available"], "online")
        self.assertEqual(retained["pellora/node1/KV000001/available"], "offline")


    def test_a_held_switchs_config_is_taken_back_once_between_births(self):
        cases = [  # serial, someone else's retained config, what the log says of it
            ("KV000001", "x", "one that is no config of this bridge"),
            ("KV000002", json.dumps({"state_topic": "pellora/node2/KV000002/state"}),
             "one for pellora/node2/KV000002/state"),
        ]
        bus = self.new_bus()
        for serial, _, _ in cases:
            bus.add_switch(serial)
        bridge = self.bridge(bus)
        client = self.client()
        topics = {serial: "homeassistant/switch/pellora_%s/config" % serial
                  for serial, _, _ in cases}

        def ours(serial):
            payload = client.last(topics[serial])
            return payload is not None and payload.startswith("{") and json.loads(payload).get(
                "state_topic") == "pellora/node1/%s/state" % serial
        for serial, _, _ in cases:
            client.wait_for("pellora/node1/%s/state" % serial, "OFF")
            wait_until(lambda: ours(serial), "the config of " + serial)
        for serial, payload, text in cases:
            with self.subTest(serial=serial):
                topic = topics[serial]
                before = len(client.received(topic))
                client.publish(topic, payload, retain=True)
                bridge.wait_log("the discovery config of switch %s, held here, was replaced by "
                                "%s; announced again" % (serial, text))
                wait_until(lambda: len(client.received(topic)) == before + 2 and ours(serial),
                           "ours again")
                # Once between births: a second one stays until Home Assistant's next birth.
                client.publish(topic, payload, retain=True)
                client.publish("pellora/node1/%s/set" % serial, "ON")
                client.wait_for("pellora/node1/%s/state" % serial, "ON")
                self.assertEqual(len(client.received(topic)), before + 3)
                self.assertEqual(retained_messages(self.broker.port, topic), {topic: payload})
        client.publish("homeassistant/status", "online")
        for serial, _, _ in cases:
            wait_until(lambda: ours(serial), "the config of %s after the birth" % serial)
        self.assertEqual(bridge.stop(), 0)

    def test_two_nodes_with_one_serial_number_settle(self):
        first, second = self.new_bus(), self.new_bus()
        first.add_switch("KV000001")
        second.add_switch("KV000001")
        self.bridge(first)
        self.bridge(second, node="node2", name="other")
        client = self.client()
        for node in ["node1", "node2"]:
            client.wait_for("pellora/%s/KV000001/state" % node, "OFF")
        client.publish("homeassistant/status", "online")

        def settled():
            # Commands both bridges answer after what they read before.
            count = len(client.received(CONFIG))
            for node in ["node1", "node2"]:
                states = len(client.received("pellora/%s/KV000001/state" % node))
                client.publish("pellora/%s/KV000001/set" % node, "TOGGLE")
                client.wait_count("pellora/%s/KV000001/state" % node, states + 1)
            return len(client.received(CONFIG)) == count
        # Each takes its config back at most once between births: a few rounds, then quiet.
        wait_until(settled, "the two nodes to settle")
        self.assertLessEqual(len(client.received(CONFIG)), 10)


class TimedActions(BridgeTestCase):
    def setUp(self):
        super().setUp()
        self.bus = self.new_bus()
        self.lamp = self.bus.add_switch("KV000001", name="Desk lamp", on="yes")

    def start(self, config=""):
        bridge = self.bridge(self.bus, config=config, name="bridge%d" % len(self.bridges))
        return bridge

    def switchings(self):
        """The set-state requests since the last call, as "off" and "on"."""
        return ["on" if value else "off" for _, request, value in self.bus.requests()
                if request == 1]

    def test_json_commands_and_the_button_switch_twice_and_publish_each_state(self):
        # [Switch] sections follow the [Bridge] keys.
        self.start("[Switch KV000001]\nCycleOffTime=1\n")
        client = self.client()
        state = "pellora/node1/KV000001/state"
        client.wait_for(state, "ON")
        self.bus.requests()
        cases = [  # payload, switchings, states published after it
            ('{"cycle":1}', ["off", "on"], ["OFF", "ON"]),
            ('{"state":"ON","on_time":1}', ["on", "off"], ["ON", "OFF"]),
            ("PRESS", ["off", "on"], ["OFF", "ON"]),
        ]
        for payload, switchings, states in cases:
            with self.subTest(payload=payload):
                before = len(client.received(state))
                client.publish("pellora/node1/KV000001/set", payload)
                client.wait_count(state, before + 2)
                self.assertEqual([p for _, p, _ in client.received(state)[before:]], states)
                self.assertEqual(self.switchings(), switchings)

    def test_the_power_cycle_button_as_home_assistant_reads_it(self):
        self.start()
        client = self.client()
        client.wait_for("pellora/node1/KV000001/state", "ON")
        retained = retained_messages(self.broker.port, "homeassistant/#")
        switch = json.loads(retained["homeassistant/switch/pellora_KV000001/config"])
        button = json.loads(retained["homeassistant/button/pellora_KV000001/config"])
        # Home Assistant's MQTT button: a command topic and the payload it sends when pressed,
        # no state; the same device and availability as the switch.
        self.assertEqual(button["unique_id"], "pellora_KV000001_cycle")
        self.assertEqual(button["name"], "Power cycle")
        self.assertEqual(button["command_topic"], "pellora/node1/KV000001/set")
        self.assertEqual(button["payload_press"], "PRESS")
        self.assertEqual(button["device_class"], "restart")
        self.assertNotIn("state_topic", button)
        self.assertNotIn("retain", button)  # Home Assistant's default: not retained
        for key in ["device", "availability", "availability_mode", "origin"]:
            self.assertEqual(button[key], switch[key], key)

    def test_malformed_and_retained_commands_are_logged_and_ignored(self):
        client = self.client()
        # Retained before the bridge comes: an old command, delivered as such.
        client.publish("pellora/node1/KV000001/set", '{"cycle":1}', retain=True)
        bridge = self.start()
        client.wait_for("pellora/node1/KV000001/state", "ON")
        bridge.wait_log("ignored a retained command on pellora/node1/KV000001/set")
        client.publish("pellora/node1/KV000001/set", "", retain=True)
        self.bus.requests()
        client.publish("pellora/node1/KV000001/set", '{"cycle":')
        client.publish("pellora/node1/KV000001/set", '{"cycle":0}')
        bridge.wait_log('ignored command "{"cycle":" for switch KV000001: not well-formed JSON')
        bridge.wait_log('ignored command "{"cycle":0}" for switch KV000001: "cycle" is not a '
                        'whole number of seconds from 1 to 86400')
        self.assertEqual(self.switchings(), [])

    def test_a_cycle_finishes_without_its_broker(self):
        self.start()
        client = self.client()
        client.wait_for("pellora/node1/KV000001/state", "ON")
        client.publish("pellora/node1/KV000001/set", '{"cycle":2}')
        wait_until(lambda: not self.bus.is_on(self.lamp), "the off")
        self.broker.kill()
        wait_until(lambda: self.bus.is_on(self.lamp), "the on, without the broker")

    def test_a_stopped_bridge_ends_the_cycle_on_and_a_killed_one_on_its_next_run(self):
        bridge = self.start()
        client = self.client()
        client.wait_for("pellora/node1/KV000001/state", "ON")
        client.publish("pellora/node1/KV000001/set", '{"cycle":600}')
        wait_until(lambda: not self.bus.is_on(self.lamp), "the off")
        self.assertEqual(bridge.stop(), 0)
        self.assertTrue(self.bus.is_on(self.lamp), "stopped mid-cycle, the bridge left it off")

        record = os.path.join(self.bus.runtime, "pellora", "pellora-mqtt.steps")
        available = "pellora/node1/KV000001/available"
        before = len(client.received(available))
        bridge = self.start()
        client.wait_for(available, "online", after=before)
        client.publish("pellora/node1/KV000001/set", '{"cycle":4}')
        wait_until(lambda: not self.bus.is_on(self.lamp), "the off")
        self.assertTrue(os.path.exists(record), "no step recorded before the off")
        bridge.stop(signal.SIGKILL)
        self.assertFalse(self.bus.is_on(self.lamp))
        bridge = self.start()
        bridge.wait_log("switch KV000001 is turned on as the last run's timed action asked")
        wait_until(lambda: self.bus.is_on(self.lamp), "the on made by the next run")
        wait_until(lambda: not os.path.exists(record), "the record cleared")
        self.assertEqual(bridge.stop(), 0)


class Unanswered(BridgeTestCase):
    def test_switch_that_stops_answering_is_offline_until_it_answers_again(self):
        bus = self.new_bus()
        device = bus.add_switch("KV000001")
        bridge = self.bridge(bus)
        client = self.client()
        available = "pellora/node1/KV000001/available"
        client.wait_for("pellora/node1/KV000001/state", "OFF")

        count = len(client.received(available))
        bus.sim("set", device, "answer=timeout")
        client.publish("pellora/node1/KV000001/set", "ON")
        client.wait_for(available, "offline", after=count)
        bridge.wait_log("switch KV000001 is unavailable: it stopped answering")
        # Meanwhile a command changes nothing, and is never carried out later.
        client.publish("pellora/node1/KV000001/set", "ON")
        bridge.wait_log("ignored command ON for switch KV000001, which is unavailable")
        bus.requests()

        count = len(client.received(available))
        states = len(client.received("pellora/node1/KV000001/state"))
        bus.sim("set", device, "answer=ok")
        client.wait_for(available, "online", after=count)
        client.wait_for("pellora/node1/KV000001/state", "OFF", after=states)
        bridge.wait_log("switch KV000001 answers again")
        self.assertFalse(bus.is_on(device))
        # Once it answers, one read of its state and nothing else. A probe made while it was
        # still silent (a busy machine may make one after the log was cleared) is not counted.
        self.assertEqual([r[1] for r in bus.requests(answered_only=True)], [0])
        self.assertEqual(retained_messages(self.broker.port, available), {available: "online"})


class SharedNames(BridgeTestCase):
    def test_client_id_taken_by_another_client_makes_the_bridge_wait_longer_each_time(self):
        bus = self.new_bus()
        bus.add_switch("KV000001")
        bridge = self.bridge(bus, broker="Host=127.0.0.1\nClientId=shared\n")
        bridge.wait_log("connected to")
        # Another client with the same id that takes it back at once whenever it loses it.
        other = mqtt.Client(client_id="shared")
        other.reconnect_delay_set(min_delay=0.1, max_delay=0.1)
        other.connect("127.0.0.1", self.broker.port)
        other.loop_start()
        self.addCleanup(other.disconnect)
        self.addCleanup(other.loop_stop)

        bridge.wait_log("next attempt in 8 s")
        log = bridge.log()
        # This broker ends the connection without a reason: nothing is guessed.
        self.assertIn("connection to the broker lost; next attempt in 1 s", log)
        self.assertNotIn("taken over", log)
        # The first connection, then one after each wait of 1, 2 and 4 s.
        self.assertEqual(log.count("connected to"), 4)
        self.assertEqual(bridge.stop(), 0)

    def test_the_client_id_is_told_to_nobody(self):
        setup = self.client()
        # Where bridges before this one published it.
        setup.publish("pellora/node1/client_id", "pellora-mqtt-node1-root", retain=True)
        bus = self.new_bus()
        bus.add_switch("KV000001")
        self.bridge(bus)
        client = self.client()
        client.wait_for("pellora/node1/KV000001/state", "OFF")
        retained = retained_messages(self.broker.port, "#")
        self.assertNotIn("pellora/node1/client_id", retained)
        self.assertEqual([topic for topic, payload in retained.items()
                          if payload.startswith("pellora-mqtt")], [])
        self.assertRegex(retained["pellora/node1/instance"], r"^[0-9a-f]{16}$")

    def test_two_bridges_given_one_node_name_say_so_and_delete_no_config(self):
        cases = [  # node, [Broker] lines of each, machine id of each (None: this machine's)
            ("shared1", ["ClientId=first\n", "ClientId=second\n"], [None, None]),
            # One configuration file copied to two machines.
            ("shared2", ["", ""], ["0123456789abcdef0123456789abcdef",
                                   "fedcba9876543210fedcba9876543210"]),
        ]
        for number, (node, brokers, machines) in enumerate(cases):
            with self.subTest(node=node):
                if machines[0] and os.geteuid() != 0:
                    self.skipTest("another machine id needs a mount namespace (root)")
                serials = ["KV00100%d" % (2 * number), "KV00100%d" % (2 * number + 1)]
                client = self.client()
                bridges = []
                for serial, broker, machine in zip(serials, brokers, machines):
                    bus = self.new_bus()
                    bus.add_switch(serial)
                    bridge = self.bridge(bus, node=node, name="%s-%s" % (node, serial),
                                         broker="Host=127.0.0.1\n" + broker, start=False)
                    bridges.append(bridge.start(machine_id=machine))
                    client.wait_for("pellora/%s/%s/state" % (node, serial), "OFF")
                for bridge in bridges:
                    bridge.wait_log('another bridge was given the node name "%s" as well'
                                    % node)
                # A command both receive after every config: once both answered, both saw
                # them.
                client.publish("pellora/%s/%s/set" % (node, serials[1]), "ON")
                client.wait_for("pellora/%s/%s/state" % (node, serials[1]), "ON")
                bridges[0].wait_log("ignored command ON for switch %s, which is not served "
                                    "here" % serials[1])

                retained = retained_messages(self.broker.port, "homeassistant/#")
                for serial in serials:
                    self.assertIn("homeassistant/switch/pellora_%s/config" % serial, retained)
                    self.assertIn("homeassistant/button/pellora_%s/config" % serial, retained)
                for bridge in bridges:
                    self.assertNotIn("deleting", bridge.log())
                    # Neither evicted the other.
                    self.assertEqual(bridge.log().count("connected to"), 1)
                    self.assertEqual(bridge.stop(), 0)


class Unreachable(BridgeTestCase):
    """A broker host that drops packets: the connection attempt waits, the bridge does not."""

    def silent_bridge(self, bus, silent, config="", connect_timeout=600):
        text = ("[Broker]\nHost=127.0.0.1\nPort=%d\n[Bridge]\nNode=node1\nConnectTimeout=%d\n%s"
                % (silent.port, connect_timeout, config))
        bridge = bridge_fixture.BridgeProcess(self.folder, bus, text)
        self.bridges.append(bridge)
        return bridge.start()

    def silent_listener(self, port=0):
        silent = bridge_fixture.SilentListener(port)
        self.addCleanup(silent.close)
        return silent

    def test_stop_and_plug_in_are_answered_while_an_attempt_waits(self):
        bus = self.new_bus()
        lamp = bus.add_switch("KV000001")
        silent = self.silent_listener()
        bridge = self.silent_bridge(bus, silent, "[Switch KV000001]\nStartState=on\nEndState=off\n"
                                                 "[Switch KV000002]\nEndState=on\n")
        wait_until(lambda: bus.is_on(lamp), "the start state")
        wait_until(lambda: silent.syn_sent_from(bridge.process.pid), "the attempt's SYN")
        fan = None
        if PRIVATE_NETWORK:  # device events reach only this namespace's bridge
            fan = bus.add_switch("KV000002")
            subprocess.run([bridge_fixture.PROGRAMS["send_uevent"], "add", "16c0", "2823"],
                           check=True)
            bridge.wait_log("switch KV000002 is available")
        self.assertEqual(bridge.stop(), 0)
        self.assertFalse(bus.is_on(lamp))  # the end states, applied
        if fan:
            self.assertTrue(bus.is_on(fan))
        self.assertIn("stopping on", bridge.log())
        self.assertNotIn("connected to", bridge.log())

    def test_an_unanswered_attempt_times_out_and_is_tried_again(self):
        bus = self.new_bus()
        bus.add_switch("KV000001")
        silent = self.silent_listener()
        bridge = self.silent_bridge(bus, silent, connect_timeout=1)
        bridge.wait_log("connecting to 127.0.0.1:%d timed out: no answer within 1 s; "
                        "next attempt in 2 s" % silent.port)
        self.assertIn("timed out: no answer within 1 s; next attempt in 1 s", bridge.log())
        self.assertNotIn("refused", bridge.log())
        self.assertEqual(bridge.stop(), 0)

    def test_a_paced_command_is_carried_out_on_time_while_the_broker_host_drops_packets(self):
        bus = self.new_bus()
        lamp = bus.add_switch("KV000001")
        bus.add_switch("KV000002")
        bridge = self.bridge(bus, config="MinimumInterval=4000\n")
        client = self.client()
        client.wait_for("pellora/node1/KV000002/state", "OFF")
        client.publish("pellora/node1/KV000001/set", "ON")
        client.wait_for("pellora/node1/KV000001/state", "ON")
        # Within the interval: waits for its end.
        client.publish("pellora/node1/KV000001/set", "OFF")
        # Commands are handled in order: once this one is done, the OFF has been read.
        client.publish("pellora/node1/KV000002/set", "ON")
        client.wait_for("pellora/node1/KV000002/state", "ON")
        self.clients.pop().close()
        self.broker.kill()
        silent = self.silent_listener(self.broker.port)
        wait_until(lambda: silent.syn_sent_from(bridge.process.pid), "the attempt's SYN")
        wait_until(lambda: not bus.is_on(lamp), "the waiting OFF")
        self.assertEqual(bridge.stop(), 0)


class OtherBrokers(BridgeTestCase):
    """Brokers that mosquitto cannot play, scripted on a loopback port."""

    def scripted_bridge(self, answer, name):
        broker = bridge_fixture.ScriptedBroker(answer)
        self.addCleanup(broker.close)
        bus = self.new_bus()
        bus.add_switch("KV000001")
        text = ("[Broker]\nHost=127.0.0.1\nPort=%d\nClientId=bridge-one\n[Bridge]\nNode=node1\n"
                % broker.port)
        bridge = bridge_fixture.BridgeProcess(self.folder, bus, text, name)
        self.bridges.append(bridge)
        return bridge.start()

    def test_what_the_broker_said_is_what_the_log_says(self):
        cases = [  # bytes after the CONNECT, log text
            # An MQTT 3.1.1 broker: "unacceptable protocol version" in its own CONNACK.
            (b"\x20\x02\x00\x01", "the broker refused the connection: it does not speak MQTT "
                                  "5, which the bridge needs (mosquitto 1.6 or later"),
            # Accepted, then ended: another client connected with the id (reason 0x8E).
            (b"\x20\x03\x00\x00\x00\xe0\x02\x8e\x00",
             'taken over: another client connected with the client id "bridge-one"'),
            # Accepted, then ended for another reason (0x89, server busy).
            (b"\x20\x03\x00\x00\x00\xe0\x02\x89\x00", "the broker ended the connection: "),
        ]
        for number, (answer, text) in enumerate(cases):
            with self.subTest(text=text):
                bridge = self.scripted_bridge(answer, "scripted%d" % number)
                bridge.wait_log(text)
                bridge.wait_log("next attempt in 2 s")  # tried again, with backoff
                self.assertEqual(bridge.process.poll(), None)
                if "taken over" not in text:
                    self.assertNotIn("taken over", bridge.log())
                self.assertEqual(bridge.stop(), 0)


class Topics(BridgeTestCase):
    def test_serial_with_special_characters(self):
        serial = "S/+# _1"
        escaped = "S_2F_2B_23_20_5F1"
        bus = self.new_bus()
        device = bus.add_switch(serial, install=False)
        self.bridge(bus, config="Include=%s\n" % serial)
        client = self.client()
        base = "pellora/node1/" + escaped
        client.wait_for(base + "/state", "OFF")
        config = discovery(client, "pellora_" + escaped)
        self.assertEqual(config["device"]["serial_number"], serial)
        self.assertEqual(config["command_topic"], base + "/set")
        self.assertEqual(config["unique_id"], "pellora_" + escaped)
        client.publish(base + "/set", "ON")
        client.wait_for(base + "/state", "ON")
        self.assertTrue(bus.is_on(device))


class Faults(BridgeTestCase):
    def test_broker_restart_publishes_everything_again_and_keeps_the_switch(self):
        bus = self.new_bus()
        device = bus.add_switch("KV000001", on="yes")
        bridge = self.bridge(bus)
        self.client().wait_for("pellora/node1/KV000001/state", "ON")
        bus.requests()
        self.clients.pop().close()
        self.broker.kill()  # without persistence: the restarted broker has nothing retained
        bridge.wait_log("connection to the broker lost")
        bridge.wait_log("next attempt in 2 s")  # the first attempt found no broker
        self.broker.start()
        bridge.wait_log("connected to", count=2)

        client = self.client()
        client.wait_for("pellora/node1/KV000001/state", "ON", retained=True)
        retained = retained_messages(self.broker.port, "#")
        self.assertEqual(retained["pellora/node1/status"], "online")
        self.assertEqual(retained["pellora/node1/KV000001/available"], "online")
        self.assertIn("homeassistant/switch/pellora_KV000001/config", retained)
        self.assertTrue(bus.is_on(device))
        self.assertNotIn(1, [request for _, request, _ in bus.requests()])
        self.assertNotIn("taken over", bridge.log())

    def test_killed_bridge_leaves_offline_and_the_switch_as_it_was(self):
        bus = self.new_bus()
        device = bus.add_switch("KV000001")
        bridge = self.bridge(bus, config="[Switch KV000001]\nEndState=off\n")
        client = self.client()
        client.wait_for("pellora/node1/KV000001/state", "OFF")
        client.publish("pellora/node1/KV000001/set", "ON")
        client.wait_for("pellora/node1/KV000001/state", "ON")
        bridge.stop(signal.SIGKILL)
        client.wait_for("pellora/node1/status", "offline")
        self.assertEqual(retained_messages(self.broker.port, "pellora/node1/status"),
                         {"pellora/node1/status": "offline"})
        self.assertTrue(bus.is_on(device))

    def test_commands_sent_while_the_bridge_was_away_are_never_carried_out(self):
        bus = self.new_bus()
        lamp = bus.add_switch("KV000001")
        bus.add_switch("KV000002")
        bridge = self.bridge(bus)
        client = self.client()
        client.wait_for("pellora/node1/KV000002/state", "OFF")
        bridge.stop(signal.SIGKILL)
        client.wait_for("pellora/node1/status", "offline")
        client.publish_many("pellora/node1/KV000001/set", ["TOGGLE"] * 300 + ["ON"])
        bus.requests()

        count = len(client.received("pellora/node1/status"))
        self.bridge(bus, name="again")
        # Published after its subscriptions: the bridge now hears every command.
        client.wait_for("pellora/node1/status", "online", after=count)
        # A command sent now is carried out: once it is, whatever was queued has come too.
        client.publish("pellora/node1/KV000002/set", "ON")
        client.wait_for("pellora/node1/KV000002/state", "ON")
        self.assertNotIn(1, [request for device, request, _ in bus.requests() if device == lamp])
        self.assertFalse(bus.is_on(lamp))
        # The state published on the new connection is the switch's own.
        self.assertEqual(retained_messages(self.broker.port, "pellora/node1/KV000001/state"),
                         {"pellora/node1/KV000001/state": "OFF"})


class Limits(BridgeTestCase):
    broker_config = ["max_queued_messages 0"]

    def test_messages_of_200_mib_leave_the_bridge_small(self):
        bus = self.new_bus()
        lamp = bus.add_switch("KV000001")
        bridge = self.bridge(bus)
        # The state alone: a client subscribed to the commands would get the huge ones back,
        # and reading 400 MiB in Python takes it many minutes on a busy machine.
        client = self.client(["pellora/node1/KV000001/state"])
        client.wait_for("pellora/node1/KV000001/state", "OFF")
        before = memory_kib(bridge.process.pid, "VmHWM")
        huge = b"\0" * (200 << 20)
        for topic in ["pellora/node1/KV000001/set", "homeassistant/switch/pellora_KV9/config"]:
            client.publish(topic, huge, seconds=BIG_WORK_SECONDS)
        del huge
        # Past what the bridge reads, below what the broker drops for it: logged by its shape.
        client.publish("homeassistant/switch/pellora_KV9/config", b"{" + b" " * (100 << 10))
        client.publish("pellora/node1/KV000001/set", "ON")
        # Answered once the bridge has gone through the huge messages before it.
        client.wait_for("pellora/node1/KV000001/state", "ON", seconds=BIG_WORK_SECONDS)
        self.assertTrue(bus.is_on(lamp))
        grown = memory_kib(bridge.process.pid, "VmHWM") - before
        print("peak resident memory %d KiB before, %d KiB more after two 200 MiB messages"
              % (before, grown))
        self.assertLess(grown, 8 << 10)
        bridge.wait_log("dropped a message of 102401 bytes on homeassistant/switch/+/config")
        self.assertNotIn("KV9", bridge.log())


class Keepalive(BridgeTestCase):
    broker_config = ("log_type all",)  # the broker logs each ping it receives

    def test_idle_bridge_keeps_its_connection(self):
        bus = self.new_bus()
        device = bus.add_switch("KV000001")
        bridge = self.bridge(bus, broker="Host=127.0.0.1\nKeepalive=5\n")
        client = self.client()
        client.wait_for("pellora/node1/KV000001/state", "OFF")
        # Three keepalive periods idle, told by the bridge's pings (the test client's keepalive
        # is 60 s): the broker drops a client silent for 7.5 s.
        wait_until(lambda: self.broker.log_text().count("Received PINGREQ") >= 3,
                   "three pings", seconds=60)
        client.publish("pellora/node1/KV000001/set", "ON")
        client.wait_for("pellora/node1/KV000001/state", "ON")
        self.assertEqual(bridge.stop(), 0)
        self.assertTrue(bus.is_on(device))
        self.assertEqual(bridge.log().count("connected to"), 1)


class Hotplug(BridgeTestCase):
    def setUp(self):
        if not PRIVATE_NETWORK:
            self.skipTest("device events need a private network namespace (root)")
        super().setUp()

    def uevent(self, action):
        subprocess.run([bridge_fixture.PROGRAMS["send_uevent"], action, "16c0", "2823"],
                       check=True)

    def test_unplug_and_plug_again(self):
        bus = self.new_bus()
        device = bus.add_switch("KV000001")
        bridge = self.bridge(bus, config="[Switch KV000001]\nStartState=on\n")
        client = self.client()
        available = "pellora/node1/KV000001/available"
        client.wait_for("pellora/node1/KV000001/state", "ON")

        count = len(client.received(available))
        bus.sim("unplug", device)
        bus.sim("set", device, "on=no")
        self.uevent("remove")
        client.wait_for(available, "offline", after=count)
        bridge.wait_log("KV000001 is unavailable: unplugged")

        count = len(client.received(available))
        bus.sim("plug", device)
        self.uevent("add")
        client.wait_for(available, "online", after=count)
        client.wait_for("pellora/node1/KV000001/state", "ON")  # the start state again
        self.assertTrue(bus.is_on(device))

    def test_switch_plugged_in_for_the_first_time_is_served(self):
        bus = self.new_bus()
        bus.add_switch("KV000001")
        self.bridge(bus)
        client = self.client()
        client.wait_for("pellora/node1/KV000001/state", "OFF")
        bus.add_switch("KV000002", on="yes")
        self.uevent("add")
        client.wait_for("pellora/node1/KV000002/state", "ON")
        self.assertEqual(discovery(client, "pellora_KV000002")["device"]["name"], "KV000002")


class Security(BridgeTestCase):
    def setUp(self):
        super().setUp()
        self.broker.kill()
        users = os.path.join(self.folder, "users")
        subprocess.run(["mosquitto_passwd", "-c", "-b", users, "bridge", "right horse"],
                       check=True)
        self.broker = bridge_fixture.Broker(
            self.folder, ["allow_anonymous false", "password_file " + users])

    def password_file(self, text, mode=0o600):
        path = os.path.join(self.folder, "password-%d" % len(os.listdir(self.folder)))
        with open(path, "w") as file:
            file.write(text)
        os.chmod(path, mode)
        return path

    def test_passwords(self):
        cases = [  # file contents, file mode, exit code (None: keeps running), log text
            ("right horse\n", 0o600, None, "connected to"),
            ("wrong horse\n", 0o600, 3, "not authorised"),
            ("right horse\n", 0o640, 2, "others may read it"),
            ("right horse\n", 0o604, 2, "others may read it"),
            ("\n", 0o600, 2, "holds no password"),
        ]
        for number, (text, mode, code, message) in enumerate(cases):
            with self.subTest(mode=oct(mode), text=text):
                bus = self.new_bus()
                bus.add_switch("KV000001")
                path = self.password_file(text, mode)
                bridge = self.bridge(bus, name="bridge-%d" % number, broker=(
                    "Host=127.0.0.1\nUser=bridge\nPasswordFile=%s\n" % path))
                if code is None:
                    bridge.wait_log(message)
                    self.assertEqual(bridge.stop(), 0)
                else:
                    self.assertEqual(bridge.process.wait(timeout=WAIT_SECONDS), code)
                    self.assertIn(message, bridge.log())
                    if code == 2:
                        self.assertIn(path, bridge.log())
                self.assertNotIn("horse", bridge.log())
                self.assertNotIn("without TLS", bridge.log())  # loopback: nobody on the way

    def test_password_files_refused_at_once(self):
        fifo = os.path.join(self.folder, "fifo")
        os.mkfifo(fifo, 0o600)
        other_user = self.password_file("right horse\n")
        cases = [  # file, log text
            (fifo, "not a regular file"),
            (self.password_file("right\0horse\n"), "the password holds a NUL byte"),
            (other_user, "owned by another user"),
        ]
        for number, (path, message) in enumerate(cases):
            with self.subTest(message=message):
                if path == other_user:
                    if os.geteuid() != 0:
                        self.skipTest("a file of another user needs root")
                    os.chown(path, 65534, 65534)
                bus = self.new_bus()
                bus.add_switch("KV000001")
                bridge = self.bridge(bus, name="refused-%d" % number, broker=(
                    "Host=127.0.0.1\nUser=bridge\nPasswordFile=%s\n" % path))
                self.assertEqual(bridge.process.wait(timeout=WAIT_SECONDS), 2)
                self.assertIn(path + ": " + message, bridge.log())
                self.assertNotIn("horse", bridge.log())

    def test_the_bridge_works_confined_to_its_nodes_topics(self):
        # The lines README and pellora-mqtt(1) give, for the node node1; Home Assistant's user
        # reads and writes everything.
        acl = os.path.join(self.folder, "acl")
        with open(acl, "w") as file:
            file.write("user bridge\n"
                       "topic readwrite pellora/node1/#\n"
                       "topic readwrite homeassistant/switch/+/config\n"
                       "topic read homeassistant/status\n"
                       "\n"
                       "user ha\n"
                       "topic readwrite #\n")
        users = os.path.join(self.folder, "users")
        subprocess.run(["mosquitto_passwd", "-b", users, "ha", "ha horse"], check=True)
        self.broker.kill()
        self.broker = bridge_fixture.Broker(
            self.folder, self.broker.extra_config + ["acl_file " + acl, "log_type all"])
        credentials = ("ha", "ha horse")
        bus = self.new_bus()
        lamp = bus.add_switch("KV000001")
        path = self.password_file("right horse\n")
        bridge = self.bridge(bus, broker="Host=127.0.0.1\nUser=bridge\nPasswordFile=%s\n" % path)
        client = Client(self.broker.port, credentials=credentials)
        self.clients.append(client)
        client.wait_for("pellora/node1/KV000001/state", "OFF")
        topic = "homeassistant/switch/pellora_KV000001/config"
        wait_until(lambda: client.last(topic), "the config")
        count = len(client.received(topic))
        client.publish("homeassistant/status", "online")
        client.publish("pellora/node1/KV000001/set", "ON")
        client.wait_for("pellora/node1/KV000001/state", "ON")
        self.assertTrue(bus.is_on(lamp))
        self.assertEqual(len(client.received(topic)), count + 1)  # the birth was heard
        retained = retained_messages(self.broker.port, "#", credentials)
        self.assertEqual(retained["pellora/node1/status"], "online")
        self.assertEqual(retained["pellora/node1/KV000001/available"], "online")
        self.assertEqual(bridge.stop(), 0)
        # Nothing the bridge did was outside its lines.
        self.assertNotIn("Denied", self.broker.log_text())

    def test_password_without_tls_to_another_host_is_warned_of_at_every_connect(self):
        address = reachable_address()
        port = bridge_fixture.free_port()
        self.broker.kill()
        self.broker = bridge_fixture.Broker(
            self.folder, self.broker.extra_config + ["listener %d %s" % (port, address)])
        bus = self.new_bus()
        bus.add_switch("KV000001")
        path = self.password_file("right horse\n")
        bridge = bridge_fixture.BridgeProcess(self.folder, bus, (
            "[Broker]\nHost=%s\nPort=%d\nUser=bridge\nPasswordFile=%s\n[Bridge]\nNode=node1\n"
            % (address, port, path)))
        self.bridges.append(bridge)
        bridge.start()
        bridge.wait_log("connected to")
        self.broker.kill()
        bridge.wait_log("connection to the broker lost")
        self.broker.start()
        bridge.wait_log("connected to", count=2)
        self.assertEqual(bridge.log().count(
            "warning: the password went to %s without TLS" % address), 2)
        self.assertNotIn("horse", bridge.log())


def reachable_address():
    """An address of this machine other than loopback, for a broker to listen on."""
    if PRIVATE_NETWORK:  # a namespace of its own: an address is added to its loopback device
        address = "192.0.2.77"
        subprocess.run(["ip", "address", "replace", address + "/32", "dev", "lo"], check=True)
        return address
    found = subprocess.run(["ip", "-4", "-o", "address", "show", "scope", "global"],
                           capture_output=True, text=True).stdout.split()
    if "inet" not in found:
        raise unittest.SkipTest("this machine has no address other than loopback")
    return found[found.index("inet") + 1].split("/")[0]


class Tls(BridgeTestCase):
    def setUp(self):
        super().setUp()
        self.broker.kill()
        self.ca = self.make_ca("ca")
        self.other_ca = self.make_ca("other-ca")
        key, certificate = self.path("server.key"), self.path("server.pem")
        self.openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                     "-subj", "/CN=localhost", "-out", self.path("server.csr"))
        with open(self.path("names"), "w") as file:
            file.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        self.openssl("x509", "-req", "-in", self.path("server.csr"), "-CA", self.ca,
                     "-CAkey", self.path("ca.key"), "-CAcreateserial", "-days", "2",
                     "-extfile", self.path("names"), "-out", certificate)
        self.broker = bridge_fixture.Broker(
            self.folder, ["cafile " + self.ca, "certfile " + certificate, "keyfile " + key])

    def path(self, name):
        return os.path.join(self.folder, name)

    def openssl(self, *arguments):
        subprocess.run(["openssl"] + list(arguments), check=True, capture_output=True)

    def make_ca(self, name):
        self.openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                     "-subj", "/CN=Test " + name, "-keyout", self.path(name + ".key"),
                     "-out", self.path(name + ".pem"))
        return self.path(name + ".pem")

    def test_tls_with_the_right_and_a_wrong_ca(self):
        bus = self.new_bus()
        bus.add_switch("KV000001")
        for ca, connects in [(self.ca, True), (self.other_ca, False)]:
            with self.subTest(ca=os.path.basename(ca)):
                bridge = self.bridge(bus, name="tls-" + os.path.basename(ca),
                                     broker="Host=localhost\nCAFile=%s\n" % ca)
                if connects:
                    bridge.wait_log("connected to")
                else:
                    bridge.wait_log("next attempt in 2 s")
                    self.assertNotIn("connected to", bridge.log())
                self.assertEqual(bridge.stop(), 0)


class ManyMachines(BridgeTestCase):
    def test_bridges_of_several_nodes_on_one_broker(self):
        nodes = {"lab-a": ["KV000011", "KV000012"], "lab-b": ["KV000021"],
                 "lab-c": ["KV000031", "KV000032"]}
        buses = {}
        for node, serials in nodes.items():
            buses[node] = self.new_bus()
            for serial in serials:
                buses[node].add_switch(serial)
            self.bridge(buses[node], node=node, name=node)
        client = self.client()
        for node, serials in nodes.items():
            for serial in serials:
                client.wait_for("pellora/%s/%s/state" % (node, serial), "OFF")

        configs = {topic: json.loads(payload) for topic, payload in
                   retained_messages(self.broker.port, "homeassistant/#").items()}
        self.assertEqual(len(configs), 10)  # a switch and its button each
        for node, serials in nodes.items():
            for serial in serials:
                config = configs["homeassistant/switch/pellora_%s/config" % serial]
                self.assertEqual(config["state_topic"], "pellora/%s/%s/state" % (node, serial))
                self.assertEqual(config["availability"][0]["topic"], "pellora/%s/status" % node)
                button = configs["homeassistant/button/pellora_%s/config" % serial]
                self.assertEqual(button["command_topic"], "pellora/%s/%s/set" % (node, serial))
        self.assertEqual(len({tuple(c["device"]["identifiers"]) for c in configs.values()}), 5)
        self.assertEqual(len({c["unique_id"] for c in configs.values()}), 10)

        for bus in buses.values():
            bus.requests()
        client.publish("pellora/lab-b/KV000021/set", "ON")
        client.wait_for("pellora/lab-b/KV000021/state", "ON")
        self.assertEqual([r[1:] for r in buses["lab-b"].requests()], [(1, 1), (0, 0)])
        self.assertEqual(buses["lab-a"].requests() + buses["lab-c"].requests(), [])


class Configuration(BridgeTestCase):
    def test_bad_configuration_exits_with_code_2_naming_file_line_and_key(self):
        cases = [
            ("[Bridge]\nNode=n\nNoed=x\n", ':3: unknown key "Noed" in [Bridge]'),
            ("[Broker]\nPort=99999\n", ':2: key "Port": must be a number from 1 to 65535'),
            ("[Brocker]\n", ":1: unknown section [Brocker]"),
        ]
        bus = self.new_bus()
        for number, (text, message) in enumerate(cases):
            with self.subTest(text=text):
                bridge = bridge_fixture.BridgeProcess(self.folder, bus, text, "bad%d" % number)
                bridge.start()
                self.assertEqual(bridge.process.wait(timeout=WAIT_SECONDS), 2)
                self.assertIn(bridge.config + message, bridge.log())

    def test_configuration_files_refused_at_once(self):
        fifo = os.path.join(self.folder, "fifo.conf")
        os.mkfifo(fifo)
        zero = os.path.join(self.folder, "zero.conf")
        os.symlink("/dev/zero", zero)
        large = os.path.join(self.folder, "large.conf")
        with open(large, "w") as file:
            file.write(("; " + "x" * 1021 + "\n") * 1025)
        nul = os.path.join(self.folder, "nul.conf")
        with open(nul, "wb") as file:
            file.write(b"[Bridge]\nNode=node\0one\n")
        cases = [(fifo, ": not a regular file"), (zero, ": not a regular file"),
                 (large, ": longer than 1048576 bytes"), (nul, ":2: holds a NUL byte")]
        bus = self.new_bus()
        for number, (path, message) in enumerate(cases):
            with self.subTest(message=message):
                bridge = bridge_fixture.BridgeProcess(self.folder, bus, "", "refused%d" % number)
                bridge.config = path
                bridge.start()
                self.assertEqual(bridge.process.wait(timeout=WAIT_SECONDS), 2)
                self.assertIn(path + message, bridge.log())


if __name__ == "__main__":
    bridge_fixture.enter_private_network()
    names = ["bridge", "sim", "sim_library_dir", "send_uevent"]
    bridge_fixture.PROGRAMS.update(zip(names, sys.argv[1:5]))
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2, exit=False).result
    # CTest learns of a skip from the exit code (SKIP_RETURN_CODE), never from the output.
    sys.exit(1 if not result.wasSuccessful() else 77 if result.skipped else 0)
