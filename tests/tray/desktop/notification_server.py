#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The desktop's notification service for the desktop tests: owns the freedesktop name on the
session bus, writes each notification it is sent as one line of JSON to a file, and invokes a
notification's action when the test asks it to, as a user's click would.

Usage: notification_server.py RECORD_FILE
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
# What the test calls: the user's part.
TEST_INTERFACE = "example.pellora.test.Notifications"


class NotificationServer(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, PATH)
        self.record = record
        self.last_id = 0

    def write(self, entry):
        with open(self.record, "a", encoding="utf-8") as record:
            record.write(json.dumps(entry) + "\n")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        if replaces_id == 0:
            self.last_id += 1
        notification_id = replaces_id or self.last_id
        self.write({"id": int(notification_id), "app_name": str(app_name),
                    "summary": str(summary), "body": str(body),
                    "actions": [str(a) for a in actions],
                    "hints": {str(k): str(v) for k, v in hints.items()}})
        return notification_id

    @dbus.service.method(NAME, in_signature="u")
    def CloseNotification(self, notification_id):
        self.write({"closed": int(notification_id)})
        self.NotificationClosed(notification_id, 3)

    @dbus.service.method(NAME, out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NAME, out_signature="ssss")
    def GetServerInformation(self):
        return ["notification_server.py", "Pellora tests", "1", "1.2"]

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    # A click on the action: the service reports it, then closes the notification.
    @dbus.service.method(TEST_INTERFACE, in_signature="us")
    def InvokeAction(self, notification_id, action_key):
        self.ActionInvoked(notification_id, action_key)
        self.NotificationClosed(notification_id, 2)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = NotificationServer(bus, sys.argv[1])
    # Taken only once the object serves: the test waits for the name.
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    loop.run()
    del server, name


if __name__ == "__main__":
    main()
