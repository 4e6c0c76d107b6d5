#!/usr/bin/python3
"""Presses a button of the page shown in the program's window the way assistive technology
does: found by its accessible name in the desktop's accessibility tree, then its action.

Usage: press_button.py <button name> [seconds to keep looking]
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def find_button(node, name, depth=0):
    # The page's tree is shallow; the limit only guards against a cycle.
    if node is None or depth > 80:
        return None
    try:
        if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == name:
            return node
        count = node.get_child_count()
    except GLib.Error:
        return None  # the node went away while we looked
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except GLib.Error:
            continue
        found = find_button(child, name, depth + 1)
        if found is not None:
            return found
    return None


def main():
    name = sys.argv[1]
    limit = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            button = find_button(desktop.get_child_at_index(index), name)
            if button is not None:
                button.do_action(0)
                return 0
        time.sleep(0.5)
    print(f"no button named {name!r} in the accessibility tree", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
