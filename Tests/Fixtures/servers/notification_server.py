#!/usr/bin/python3
"""A desktop notification server on the session bus that writes down what it is shown.

It owns org.freedesktop.Notifications on the bus of its environment
(DBUS_SESSION_BUS_ADDRESS) and answers as a notification server does: Notify
hands out ids from 1 up, GetCapabilities names "actions" and "body" (no body
markup, so bodies arrive as the program's plain text), CloseNotification and
GetServerInformation answer. Each Notify call is appended to
`notifications.jsonl` in the workdir, flushed at once:

    {"id":1,"app":"Orvane","summary":"Bob","body":"Lunch?","actions":["default","Open"],
     "hints":{"desktop-entry":"com.orvane.app"}}        (hints of string and boolean values)

Prints {"name":"org.freedesktop.Notifications","log":"DIR/notifications.jsonl"} once it owns the
name; runs until EOF on stdin, SIGTERM or SIGINT. Needs Debian's python3-gi.
"""

import argparse
import json
import os
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification">
      <arg direction="in" type="u" name="id"/>
    </method>
    <method name="GetCapabilities">
      <arg direction="out" type="as" name="capabilities"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/><arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/><arg direction="out" type="s" name="spec_version"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
  </interface>
</node>
"""


class Recorder:
    def __init__(self, path):
        self.path = path
        self.file = open(path, "a", buffering=1)
        os.chmod(path, 0o600)
        self.last_id = 0

    def call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "Notify":
            app, replaces, _icon, summary, body, actions, hints, _timeout = parameters.unpack()
            notification_id = replaces or self.last_id + 1
            self.last_id = max(self.last_id, notification_id)
            plain_hints = {key: value for key, value in hints.items() if isinstance(value, (str, bool))}
            self.file.write(json.dumps({"id": notification_id, "app": app, "summary": summary, "body": body,
                                        "actions": actions, "hints": plain_hints}, separators=(",", ":")) + "\n")
            self.file.flush()
            invocation.return_value(GLib.Variant("(u)", (notification_id,)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("acceptance-notifications", "Orvane tests", "1", "1.2")))
        elif method == "CloseNotification":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--workdir", required=True)
    options = parser.parse_args()
    os.makedirs(options.workdir, exist_ok=True)
    recorder = Recorder(os.path.join(options.workdir, "notifications.jsonl"))

    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    bus.register_object(PATH, info, recorder.call, None, None)

    def acquired(_connection, _name):
        print(json.dumps({"name": NAME, "log": recorder.path}), flush=True)

    def lost(_connection, _name):
        print("notification_server: could not own " + NAME, file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, lambda *_: (loop.quit(), False)[1])
    for number in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, number, lambda: (loop.quit(), False)[1])
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
