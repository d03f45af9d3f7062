"""The journey's path: the steps a laboratory validates, in order, each stopping
the journey with a SKIP where the program does not reach it yet."""
import os
import time

import readers
import xdrive
from outcomes import KEY_PART, MAIN_TITLE, TITLE, Skip, check


def texts_hold(j, title, *wanted):
    """The dialog of this title (read through the accessibility tree) holds every
    text wanted, line breaks ignored."""
    got = xdrive.flat_texts(title)
    check(got is not None, 'the dialog "%s" has no accessible window' % title)
    j.log('"%s" reads: %s' % (title, got))
    for w in wanted:
        check(readers.flat(w) in got, '"%s" lacks %r (it reads %r)' % (title, w, got))
    return got


def press_ok(j, window):
    xdrive.keys(window, "Return")
    check(xdrive.wait_gone(window), "the dialog stayed after Return")


def run(j):
    for name, fn in [("install into a staging prefix", j.install),
                     ("account in the group", j.make_account),
                     ("root steps with the data folders moved", j.root_steps),
                     ("meter behind a fake USB adapter", j.start_meter),
                     ("event log", j.start_event_log),
                     ("the account's desktop session", j.start_session)]:
        if not j.step(name, fn):
            return
    j.start_program()
    try:
        path(j)
    finally:
        if j.program_running():
            j.program.terminate()
            try:
                j.program.wait(30)
            except Exception:
                j.program.kill()
        j.step("run logs hold no password and no key", lambda: logs_hold_no_secret(j))


def logs_hold_no_secret(j):
    secrets = {"the password": j.password, "the key's application part": KEY_PART}
    key_file = os.path.join(j.data, "dbindex.dat")
    if os.path.exists(key_file):
        with open(key_file) as f:
            lines = f.read().split("\n")
        secrets.update(("line %d of the key file" % n, line) for n, line in enumerate(lines, 1) if line)
    logs = j.run_logs()
    check(logs, "no run log was written")
    for path in logs:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        for what, value in secrets.items():
            check(value not in text, "%s holds %s" % (os.path.basename(path), what))
    j.log("checked %d logs" % len(logs))


def path(j):
    if not j.step("1 Verify Identity: a wrong password, then the right one", lambda: verify_identity(j, wrong=1)):
        # A program that opens its main window without the identity check still
        # shows that the driving itself works: the tree, the keys and the quit.
        if j.program_running() and xdrive.find_window_matching(MAIN_TITLE):
            j.step("driving the window that shows instead", lambda: probe_main_window(j))
        return
    if not j.step("2 first use: encryption and the administrator", lambda: first_use(j)):
        return
    if not j.step("3 the main window", lambda: main_window(j)):
        return


def probe_main_window(j):
    w = xdrive.find_window_matching(MAIN_TITLE)
    title = xdrive.window_name(w)
    menus = xdrive.menu_items(title)
    j.log("menus: %r" % menus)
    check(menus and any(p == "File" for p, _ in menus), "the menu bar is not in the accessibility tree")
    mark = j.program_log_size()
    xdrive.keys(w, "ctrl+e")
    time.sleep(1.5)
    check(xdrive.find_window_matching(MAIN_TITLE) == w, "Ctrl+E changed the windows")
    j.log("after Ctrl+E the log adds: %r" % j.program_log_since(mark)[-300:])
    xdrive.keys(w, "ctrl+q")
    status = j.wait_program_end(30)
    check(status == 0, "Ctrl+Q ended the program with status %s" % status)


def verify_identity(j, wrong):
    w = j.await_window("Verify Identity", "Verify Identity", expect_one_of=(TITLE,))
    texts_hold(j, "Verify Identity", "To verify your identity before continuing\nplease enter your login password "
                                     "below to continue")
    for attempt in range(wrong):
        xdrive.type_text(w, "not-" + j.password)
        xdrive.keys(w, "Return")
        f = j.await_window("Login Failure", "wrong password")
        texts_hold(j, "Login Failure", "It appears you have supplied invalid credentials",
                   "You have %d Attempts Remaining" % (2 - attempt))
        press_ok(j, f)  # Yes: try again
        w = j.await_window("Verify Identity", "Verify Identity again")
    xdrive.type_text(w, j.password)
    xdrive.keys(w, "Return")
    t = j.await_window("Thank You", "right password", timeout=30)
    texts_hold(j, "Thank You", "Thank You Your Credentials Have Been Verified.\nPress OK To complete requested "
                               "operation")
    press_ok(j, t)
    events = j.events()
    j.log("events so far: %r" % events)
    check(any(e[0] == 51966 for e in events), "no bad-password warning (51966) in the event log")


def first_use(j):
    w = j.await_window("First Time Part 11 Setup", "first use", expect_one_of=(TITLE,))
    texts_hold(j, "First Time Part 11 Setup", "The First Step of part 11 compatibility is to configure your data "
                                              "encryption\npress ok to configure")
    press_ok(j, w)
    e = j.await_window("Encryption Complete", "encryption")
    texts_hold(j, "Encryption Complete", "Successfully Initialized Data Encryption! press ok to continue")
    press_ok(j, e)
    for f in ("dbindex.dat", "orvath.db"):
        check(os.path.exists(os.path.join(j.data, f)), f + " was not made")
    w = j.await_window("First Time Part 11 Setup", "administrator role")
    texts_hold(j, "First Time Part 11 Setup", "You will now need to assign users into the Orvath 4 Part11 "
                                              "administrator role\n(You Are automatically an administrator)")
    press_ok(j, w)
    m = j.await_window("Manage Users", "Manage Users")
    got = texts_hold(j, "Manage Users", "All Users...", "Administrators...")
    check(j.account in got, "the account is not listed in Manage Users")
    press_ok(j, m)
    texts = [e[2] for e in j.events() if e[0] == 4013]
    check(any("configured the SECRET KEY" in t for t in texts), "no Configured Secret event (4013)")
    check(any("configured the users" in t for t in texts), "no Configured Users event (4013)")


def main_window(j):
    w = j.await_window(TITLE, "main window", timeout=40)
    j.main = w
    time.sleep(1.0)
    j.screenshot(w, "main window")
    raise Skip("main window reached; the later steps are not written yet")
