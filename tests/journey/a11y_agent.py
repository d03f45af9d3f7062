#!/usr/bin/python3
"""Reads the accessibility tree for the journey's driver: one JSON request a line
on standard input, one JSON reply a line on standard output. It runs as the
account whose session the program is in."""
import json
import sys
import time

import pyatspi


def walk(acc, depth=0):
    if acc is None or depth > 40:
        return
    yield acc
    try:
        n = acc.childCount
    except Exception:
        return
    for i in range(n):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def top_windows():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            for j in range(app.childCount):
                yield app.getChildAtIndex(j)
        except Exception:
            continue


def window(title, timeout=10, newest=False):
    """The first window of this title (the newest with newest: a message box a
    dialog of the same title opened)."""
    deadline = time.time() + timeout
    while True:
        found = None
        for w in top_windows():
            try:
                if w.name == title:
                    found = w
                    if not newest:
                        break
            except Exception:
                continue
        if found is not None:
            return found
        if time.time() >= deadline:
            return None
        time.sleep(0.2)


def state_names(acc):
    return sorted(pyatspi.stateToString(s) for s in acc.getState().getStates())


def op_texts(title, timeout=10, newest=False):
    w = window(title, timeout, newest)
    if w is None:
        return None
    out = []
    for acc in walk(w):
        try:
            role, name = acc.getRoleName(), acc.name or ""
        except Exception:
            continue
        if name and acc is not w:
            out.append((role, name))
        try:
            description = acc.description or ""
        except Exception:
            description = ""
        if description and acc is not w:
            out.append((role + " description", description))
        if role in ("text", "password text", "entry"):
            try:
                t = acc.queryText()
                out.append((role + " content", t.getText(0, t.characterCount)))
            except Exception:
                pass
    return out


def find(title, name, role=None, timeout=5):
    """The widget in the window of this title; title "" searches the untitled
    windows that show (a popup menu)."""
    if title == "":
        return find_showing_untitled(name, role, timeout)
    w = window(title, timeout)
    if w is None:
        return None
    for acc in walk(w):
        try:
            if acc.name == name and (role is None or acc.getRoleName() == role):
                return acc
        except Exception:
            continue
    return None


def showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def showing_untitled(pick):
    """pick(acc) for each object that shows in the untitled windows that show (the
    popup menus have no title), where it gives something other than None; objects
    that go away while they are read are passed over."""
    for w in top_windows():
        try:
            if w.name or not showing(w):
                continue
        except Exception:
            continue
        for acc in walk(w):
            try:
                got = pick(acc)
                if got is not None and showing(acc):
                    yield got
            except Exception:
                continue


def find_showing_untitled(name, role, timeout):
    deadline = time.time() + timeout
    while True:
        found = next(showing_untitled(
            lambda acc: acc if acc.name == name and (role is None or acc.getRoleName() == role) else None), None)
        if found is not None or time.time() >= deadline:
            return found
        time.sleep(0.2)


MENU_ITEMS = ("menu item", "check menu item", "radio menu item")


def op_popup_items(timeout=5):
    """Names of the menu items (check and radio items among them) of the popup
    menus that show."""
    deadline = time.time() + timeout
    while True:
        out = list(showing_untitled(lambda acc: acc.name if acc.getRoleName() in MENU_ITEMS else None))
        if out or time.time() >= deadline:
            return out
        time.sleep(0.2)


def op_boxes(title, timeout=10):
    """(role, name, x, y, width, height) of every widget of the window that shows."""
    w = window(title, timeout)
    if w is None:
        return None
    out = []
    for acc in walk(w):
        try:
            if acc is w or not showing(acc):
                continue
            e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            out.append((acc.getRoleName(), acc.name or "", e.x, e.y, e.width, e.height))
        except Exception:
            continue
    return out


def op_states(title, name, timeout=5):
    acc = find(title, name, None, timeout)
    return None if acc is None else state_names(acc)


def op_menus(title):
    w = window(title)
    if w is None:
        return None
    items = []

    def visit(acc, path):
        for i in range(acc.childCount):
            try:
                c = acc.getChildAtIndex(i)
                role = c.getRoleName()
            except Exception:
                continue
            if role in ("menu", "menu item", "check menu item", "radio menu item"):
                p = path + [c.name]
                items.append((" > ".join(p), "sensitive" in state_names(c)))
                visit(c, p)
            else:
                visit(c, path)

    visit(w, [])
    return items


def op_extents(title, name, role=None):
    acc = find(title, name, role)
    if acc is None:
        return None
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return [e.x, e.y, e.width, e.height]


OPS = {"texts": op_texts, "states": op_states, "menus": op_menus, "extents": op_extents,
       "popup_items": op_popup_items, "boxes": op_boxes}

for line in sys.stdin:
    req = json.loads(line)
    op = OPS[req.pop("op")]
    try:
        reply = {"result": op(**req)}
    except Exception as e:  # reported to the driver, which decides
        reply = {"error": "%s: %s" % (type(e).__name__, e)}
    sys.stdout.write(json.dumps(reply) + "\n")
    sys.stdout.flush()
