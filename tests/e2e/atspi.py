#!/usr/bin/python3
"""Drives the running lp07-editor through the accessibility interface (AT-SPI),
as a screen-reader user would: finds windows and controls by their accessible
names and presses them with their actions.

  atspi.py wait TITLE [SECONDS]          wait for a window of the program
  atspi.py gone TITLE [SECONDS]          wait until no such window is left
  atspi.py list TITLE                    role, name, description of every node
  atspi.py press TITLE NAME              do the press action of the control NAME
  atspi.py type TITLE LABEL TEXT         set the text of the field named LABEL
  atspi.py name TITLE DESCRIPTION        name of the node with that description
  atspi.py text TITLE DESCRIPTION        text shown by the node with that description
  atspi.py states TITLE NAME             states of the control NAME

Exits 1 with a message on stderr when a window or control is not found.
"""
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The bindings flag the interface getters of libatspi 2.46 as deprecated.
warnings.simplefilter("ignore", DeprecationWarning)

APP = "lp07-editor"


def die(message):
    print(f"atspi: {message}", file=sys.stderr)
    sys.exit(1)


def app():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(i)
        if child is not None and child.get_name() == APP:
            return child
    return None


def window(title):
    a = app()
    if a is None:
        return None
    for i in range(a.get_child_count()):
        w = a.get_child_at_index(i)
        if w is not None and w.get_name() == title:
            states = w.get_state_set()
            if states.contains(Atspi.StateType.SHOWING) or states.contains(Atspi.StateType.VISIBLE):
                return w
    return None


def wait_window(title, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            w = window(title)
        except gi.repository.GLib.Error:
            w = None
        if w is not None:
            return w
        time.sleep(0.1)
    die(f'no window "{title}" within {seconds} s')


def nodes(root, depth=0):
    yield root, depth
    for i in range(root.get_child_count()):
        child = root.get_child_at_index(i)
        if child is not None:
            yield from nodes(child, depth + 1)


def find(title, test, what):
    w = wait_window(title, 10)
    for node, _ in nodes(w):
        if test(node):
            return node
    die(f'no {what} in "{title}"')


def main(argv):
    if len(argv) < 3:
        die(__doc__)
    command, title = argv[1], argv[2]
    if command == "wait":
        wait_window(title, float(argv[3]) if len(argv) > 3 else 20)
    elif command == "gone":
        seconds = float(argv[3]) if len(argv) > 3 else 10
        deadline = time.monotonic() + seconds
        while window(title) is not None:
            if time.monotonic() > deadline:
                die(f'window "{title}" still open after {seconds} s')
            time.sleep(0.1)
    elif command == "list":
        for node, depth in nodes(wait_window(title, 10)):
            print(f'{"  " * depth}{node.get_role_name()} | {node.get_name()} | {node.get_description()}')
    elif command == "press":
        node = find(title, lambda n: n.get_name() == argv[3] and n.get_action_iface() is not None,
                    f'control "{argv[3]}"')
        action = node.get_action_iface()
        names = [action.get_action_name(i) for i in range(action.get_n_actions())]
        if "Press" not in names:
            die(f'"{argv[3]}" has no Press action: {names}')
        action.do_action(names.index("Press"))
    elif command == "type":
        node = find(title, lambda n: n.get_name() == argv[3] and n.get_editable_text_iface() is not None,
                    f'field "{argv[3]}"')
        if not node.get_editable_text_iface().set_text_contents(argv[4]):
            die(f'"{argv[3]}" took no text')
    elif command in ("name", "text"):
        node = find(title, lambda n: n.get_description() == argv[3], f'node described "{argv[3]}"')
        if command == "name":
            print(node.get_name())
        else:
            text = node.get_text_iface()
            print(text.get_text(0, text.get_character_count()) if text else "")
    elif command == "states":
        node = find(title, lambda n: n.get_name() == argv[3], f'control "{argv[3]}"')
        states = node.get_state_set().get_states()
        print(" ".join(sorted(Atspi.StateType(s).value_nick for s in states)))
    else:
        die(f"unknown command {command}")


if __name__ == "__main__":
    main(sys.argv)
