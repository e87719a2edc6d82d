# SPDX-License-Identifier: GPL-3.0-or-later
"""Another program on the tray's session bus, as service_test.sh needs one (python3-dbus):

  squat READY_FILE           takes the service's name first, writes READY_FILE, waits for SIGTERM
  flood SERIAL COUNT         COUNT Toggle calls at once, then waits for every answer;
                             prints "answered N errors E superseded U seconds S last STATE"
  set SERIAL STATE...         one SetState call per STATE (on or off), all sent at once, then
                             waits for every answer; prints each one's, in order: "done" or
                             the error's name
  odd SERIAL                 one call for each kind of bad message, each followed by GetState;
                             prints "KIND ERROR_NAME MESSAGE_LENGTH followed-by-GETSTATE_RESULT"
"""

import signal
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

NAME = "example.pellora.Pellora1"
PATH = "/example/pellora/Pellora1"
INTERFACE = "example.pellora.Pellora1"
SUPERSEDED = "example.pellora.Pellora1.Error.Superseded"


def squat(ready_file):
    # A main loop answers every call at once, with an error: no object is served.
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != \
            dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        sys.exit("the name is taken already")
    with open(ready_file, "w") as ready:
        ready.write("held\n")
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


def flood(serial, count):
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    toggle = bus.get_object(NAME, PATH, introspect=False).get_dbus_method("Toggle", INTERFACE)
    loop = GLib.MainLoop()
    answers = []

    def answered(value=None, error=None):
        answers.append((value, error))
        if len(answers) == count:
            loop.quit()

    start = time.monotonic()
    for _ in range(count):
        toggle(serial, timeout=60, reply_handler=lambda value: answered(value=bool(value)),
               error_handler=lambda error: answered(error=error.get_dbus_name()))
    sent = time.monotonic() - start
    loop.run()
    superseded = [error for _, error in answers if error == SUPERSEDED]
    errors = [error for _, error in answers if error and error != SUPERSEDED]
    # A call is carried out, or answered when a later one takes its place; the last one is
    # carried out.
    print("answered %d errors %d superseded %d seconds %.2f last %s" % (
        len(answers), len(errors), len(superseded), sent, "on" if answers[-1][0] else "off"))


def set_states(serial, states):
    # Sent together, the calls reach the service back to back, whatever the machine's speed.
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    set_state = bus.get_object(NAME, PATH, introspect=False).get_dbus_method("SetState",
                                                                            INTERFACE)
    loop = GLib.MainLoop()
    answers = [None] * len(states)

    def answered(index, answer):
        answers[index] = answer
        if None not in answers:
            loop.quit()

    for index, state in enumerate(states):
        set_state(serial, state == "on", timeout=60,
                  reply_handler=lambda index=index: answered(index, "done"),
                  error_handler=lambda error, index=index: answered(index,
                                                                    error.get_dbus_name()))
    loop.run()
    print(" ".join(answers))


def odd(serial):
    bus = dbus.SessionBus()
    service = bus.get_object(NAME, PATH, introspect=False)
    # libdbus's reading has stopped after the first such call, or the second, or the third.
    calls = [("oversized", "Toggle", ["K" * (66 << 20)], "s")] * 3 + [
        ("long", "GetState", ["K" * 127], "s"),
        # 114 characters, 128 bytes in UTF-8.
        ("long-in-bytes", "GetState", ["K" * 100 + "\u00e9" * 14], "s"),
        ("wrong-type", "Toggle", [dbus.Int32(1)], "i"),
        ("no-argument", "GetState", [], ""),
        ("unknown-method", "Explode", [serial], "s"),
    ]
    for kind, method, arguments, signature in calls:
        error_name, length = "none", 0
        try:
            # Minutes for the calls of 66 MiB on a busy machine.
            service.get_dbus_method(method, INTERFACE)(*arguments, signature=signature,
                                                      timeout=600)
        except dbus.exceptions.DBusException as error:
            error_name, length = error.get_dbus_name(), len(error.get_dbus_message() or "")
        state = service.get_dbus_method("GetState", INTERFACE)(serial, timeout=60)
        print(kind, error_name, length, "followed-by-" + ("on" if state else "off"), flush=True)


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "squat":
        squat(sys.argv[2])
    elif command == "flood":
        flood(sys.argv[2], int(sys.argv[3]))
    elif command == "set":
        set_states(sys.argv[2], sys.argv[3:])
    else:
        odd(sys.argv[2])
