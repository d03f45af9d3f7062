"""Driving a program through the X display as a user does: windows found by
title and sent keys and clicks with xdotool, pictures with ImageMagick's import,
dialog texts read through the accessibility tree, the clipboard with xclip."""
import json
import os
import re
import shutil
import subprocess
import time


def _run(args, timeout=10):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout)


# ---- windows -------------------------------------------------------------------

def find_windows(title):
    """Visible windows whose title is exactly `title`, newest last."""
    r = _run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)])
    return [int(w) for w in r.stdout.split()]


def find_window(title):
    ws = find_windows(title)
    return ws[-1] if ws else None


def find_window_matching(pattern):
    """The newest visible window whose title matches the regular expression."""
    r = _run(["xdotool", "search", "--onlyvisible", "--name", pattern])
    ws = [int(w) for w in r.stdout.split()]
    return ws[-1] if ws else None


def window_name(window):
    return _run(["xdotool", "getwindowname", str(window)]).stdout.strip()


def visible_titles():
    r = _run(["xdotool", "search", "--onlyvisible", "--name", "."])
    titles = []
    for w in r.stdout.split():
        n = _run(["xdotool", "getwindowname", w]).stdout.strip()
        if n:
            titles.append(n)
    return titles


def wait_for(read, ok=bool, timeout=10, every=0.2):
    """read() until ok(what it gives) holds or the seconds pass; the last reading
    either way, for the caller to check."""
    deadline = time.time() + timeout
    while True:
        got = read()
        if ok(got) or time.time() >= deadline:
            return got
        time.sleep(every)


def shows_within(find, seconds):
    """Watches for something that must NOT come (a window, a box) for the whole
    time window: what find() gives as soon as it gives anything, None when
    nothing came in the seconds."""
    deadline = time.time() + seconds
    while True:
        got = find()
        if got:
            return got
        if time.time() >= deadline:
            return None
        time.sleep(0.1)


def wait_gone(window, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        r = _run(["xdotool", "getwindowname", str(window)])
        if r.returncode != 0 or window not in [int(w) for w in _run(
                ["xdotool", "search", "--onlyvisible", "--name", "."]).stdout.split()]:
            return True
        time.sleep(0.1)
    return False


def focus(window):
    _run(["xdotool", "windowraise", str(window)])
    _run(["xdotool", "windowfocus", "--sync", str(window)])
    time.sleep(0.15)  # a hand's pause between taking the window and its first key


def keys(window, *names):
    """Key presses (xdotool key names: Return, ctrl+a, Tab) sent to the focused window."""
    focus(window)
    for k in names:
        _run(["xdotool", "key", "--clearmodifiers", k])
        time.sleep(0.1)  # the pace of a hand from key to key


def type_text(window, text):
    focus(window)
    _run(["xdotool", "type", "--delay", "30", "--clearmodifiers", text], timeout=60)
    time.sleep(0.1)  # the pace of a hand after typing


def click(window, x, y, button=1):
    """A click at a point given in the window's own coordinates."""
    focus(window)
    _run(["xdotool", "mousemove", "--window", str(window), str(x), str(y)])
    time.sleep(0.1)  # the pointer rests before the press, as a hand's does
    _run(["xdotool", "click", str(button)])
    time.sleep(0.2)  # and after the click before the hand moves on


def geometry(window):
    r = _run(["xdotool", "getwindowgeometry", "--shell", str(window)])
    g = dict(line.split("=", 1) for line in r.stdout.split() if "=" in line)
    return int(g.get("X", 0)), int(g.get("Y", 0)), int(g.get("WIDTH", 0)), int(g.get("HEIGHT", 0))


def screenshot(window, path):
    """A picture of one window (the whole screen when window is None)."""
    target = str(window) if window else "root"
    _run(["import", "-window", target, path], timeout=30)
    return path


# ---- the clipboard --------------------------------------------------------------

def clipboard(selection="clipboard"):
    """The text of the CLIPBOARD, or of the PRIMARY selection with "primary"; "" when none is served."""
    r = _run(["xclip", "-selection", selection, "-o"])
    return r.stdout if r.returncode == 0 else ""


def awaited_clipboard(selection="clipboard", timeout=5):
    """The text of the selection once its owner serves some, "" when none comes in time."""
    deadline = time.time() + timeout
    while True:
        got = clipboard(selection)
        if got or time.time() >= deadline:
            return got
        time.sleep(0.2)


def clear_clipboard(selection="clipboard"):
    subprocess.run(["xclip", "-selection", selection, "-i"], input="", text=True, timeout=10)


# ---- the accessibility tree ------------------------------------------------------

class _Agent:
    """The reader of the accessibility tree, run as the account whose session the
    program's tree is on (the program's own bus connections admit only it)."""

    def __init__(self, command, script):
        self.proc = subprocess.Popen(command + ["/usr/bin/python3", script],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, op, **args):
        self.proc.stdin.write(json.dumps(dict(args, op=op)) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the accessibility reader ended")
        reply = json.loads(line)
        if "error" in reply:
            raise RuntimeError("accessibility reader: " + reply["error"])
        return reply["result"]

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()


_agent = None


def connect_accessibility(command, folder):
    """Starts the tree reader with a command prefix that runs it as the account,
    from a copy in a folder the account can read."""
    global _agent
    script = os.path.join(folder, "a11y_agent.py")
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "a11y_agent.py"), script)
    os.chmod(script, 0o644)
    _agent = _Agent(command, script)
    return _agent


def window_texts(title, timeout=10, newest=False):
    """(role, name) of every named widget in the window of this title, in tree
    order, with the contents of text fields and the descriptions of widgets that
    have one (role "<role> description"); None when there is no such window. With
    newest, the newest window of the title (a message box over its dialog)."""
    got = _agent.ask("texts", title=title, timeout=timeout, newest=newest)
    return None if got is None else [tuple(x) for x in got]


def flat_texts(title, timeout=10, newest=False):
    texts = window_texts(title, timeout, newest)
    if texts is None:
        return None
    return re.sub(r"\s+", " ", " ".join(n for _, n in texts)).strip()


def states(title, name, timeout=5):
    """The state names of the widget of this name in the window of this title."""
    got = _agent.ask("states", title=title, name=name, timeout=timeout)
    return None if got is None else set(got)


def menu_items(title):
    """(path, enabled) of every menu and menu item of the window's menu bar; a path
    joins the labels with " > " ("File > Backup/Restore > Create Backup")."""
    got = _agent.ask("menus", title=title)
    return None if got is None else [tuple(x) for x in got]


def extents(title, name, role=None):
    """Screen rectangle (x, y, width, height) of the widget of this name."""
    return _agent.ask("extents", title=title, name=name, role=role)


def click_at(x, y, button=1):
    """A click at a point of the screen."""
    _run(["xdotool", "mousemove", str(x), str(y)])
    time.sleep(0.1)  # the pointer rests before the press, as a hand's does
    _run(["xdotool", "click", str(button)])
    time.sleep(0.3)  # and after the click before the hand moves on


def popup_items(timeout=5):
    """The items of the popup menu that shows (its window has no title)."""
    return _agent.ask("popup_items", timeout=timeout)


def boxes(title):
    """(role, name, x, y, width, height) on the screen of each widget that shows in
    the window, in tree order; None when there is no such window."""
    got = _agent.ask("boxes", title=title)
    return None if got is None else [tuple(b) for b in got]


def click_widget(title, name, role=None):
    """A click in the middle of the widget, located through the tree and clicked
    through the X server like a pointer would; title "" is the popup menu that shows."""
    box = extents(title, name, role)
    if not box:
        return False
    x, y, w, h = box
    click_at(x + w // 2, y + h // 2)
    return True


def choose_menu(title, *labels):
    """Opens the menus and clicks the item, as a pointer would: each label is found
    in the tree once its menu is open."""
    for label in labels:
        role = "menu" if label != labels[-1] else "menu item"
        if not click_widget(title, label, role):
            _run(["xdotool", "key", "Escape"])
            return False
        time.sleep(0.3)  # the menu settles where it opens before its next label is clicked
    return True
