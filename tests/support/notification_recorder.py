#!/usr/bin/python3
"""A desktop's notification service for tests: owns org.freedesktop.Notifications on the bus at
<address> and appends each Notify call it gets as one JSON line to <record file>, answering it
with the next id (1, 2, ...). The record file exists, empty, once the name is owned, so a test
waits for the file before it sends anything. Ends on SIGTERM or when the bus goes away.

Usage: notification_recorder.py <bus address> <record file>

Each line: {"app": ..., "replacesId": n, "icon": ..., "summary": ..., "body": ...,
"actions": [...], "hints": [<names>], "timeout": n}, in UTF-8.
"""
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
    <method name="GetCapabilities">
      <arg direction="out" type="as" name="capabilities"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/>
      <arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/>
      <arg direction="out" type="s" name="spec_version"/>
    </method>
  </interface>
</node>
"""


def main():
    address, record_path = sys.argv[1], sys.argv[2]
    loop = GLib.MainLoop()
    record = open(record_path + ".part", "w", encoding="utf-8")
    next_id = [0]

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if method == "Notify":
            app, replaces_id, icon, summary, body, actions, hints, timeout = parameters.unpack()
            entry = {"app": app, "replacesId": replaces_id, "icon": icon, "summary": summary,
                     "body": body, "actions": actions, "hints": sorted(hints), "timeout": timeout}
            record.write(json.dumps(entry, ensure_ascii=False) + "\n")
            record.flush()
            next_id[0] += 1
            invocation.return_value(GLib.Variant("(u)", (next_id[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("recorder", "tests", "1", "1.2")))

    def on_acquired(connection, name):
        # Under its final name only now: a test that sees the file may send at once.
        os.replace(record_path + ".part", record_path)

    connection = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    connection.connect("closed", lambda *_: loop.quit())
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object(PATH, node.interfaces[0], on_call, None, None)
    Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   on_acquired, lambda *_: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
