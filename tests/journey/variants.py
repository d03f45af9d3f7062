"""Variants of the journey, each a run of the same driver (journey.py --variant NAME):

  wrong3       three wrong passwords: no main window, the session lock asked for
               through a stand-in lock command, the error event
  nonadmin     a second account of the group, no administrator: Restore Backup and
               Manage Users disabled, Create Backup enabled
  corrupt      a byte of "orvath.db" changed before a start as administrator:
               rollback, event 48045, a "corrupted/corrupt.*.ovbad" file, and on
               restart the data as at the last close
  second       a second start while the first runs: no recovery, the files unchanged
  tamper       the plain working copy changed while the program runs, then a cell
               edited: "Database Invalidated", the edit gone, the program going on

Each starts from a first use that ends with a download and a normal quit, except
wrong3, which needs no store."""
import glob
import hashlib
import os
import subprocess
import time

import later_steps
import path_steps as p
import readers
import xdrive
from outcomes import KEY_PART, MAIN_TITLE, check

NAMES = ("wrong3", "nonadmin", "corrupt", "second", "tamper")


def run(j, name):
    for step, fn in p.setup_steps(j):
        if not j.step(step, fn):
            return
    try:
        if name == "wrong3":
            tool = os.path.join(j.build, "tests", "journey", "orvath-journey-login")
            j.step("three wrong passwords in the identity check alone", lambda: wrong3(j, lambda: j.start_tool(tool)))
            j.step("three wrong passwords end the program", lambda: wrong3(j, j.start_program))
            return
        if not j.step("a first use with a download and a quit", lambda: first_run(j)):
            return
        fn = {"nonadmin": nonadmin, "corrupt": corrupt, "second": second,
              "tamper": lambda j: later_steps.tamper(j, p.verify_identity)}[name]
        j.step("variant " + name, lambda: fn(j))
    finally:
        if j.program_running():
            j.program.kill()
        j.step(p.LOGS_STEP, lambda: p.logs_hold_no_secret(j))


def first_run(j):
    j.start_program()
    p.verify_identity(j, wrong=0)
    p.first_use(j)
    p.main_window(j)
    p.connect_and_download(j)
    xdrive.keys(j.main, "ctrl+q")
    check(j.wait_program_end(40) == 0, "Ctrl+Q failed")


def digests(j):
    out = {}
    for name in ("orvath.db", ".program_data", "dbindex.dat"):
        path = os.path.join(j.data, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                out[name] = hashlib.md5(f.read()).hexdigest()
    return out


def settled_digests(j, quiet=6, limit=40):
    """The store's digests once the program has stopped writing it: a start
    commits and seals the store a few seconds after its window shows."""
    last, since, end = digests(j), time.time(), time.time() + limit
    while time.time() < end:
        time.sleep(1)
        now = digests(j)
        if now != last:
            last, since = now, time.time()
        elif time.time() - since >= quiet:
            break
    return last


def lock_stand_in(j):
    """A stand-in for the session lock tool the program runs (its first choice,
    loginctl, from the system folders): bound over it in a mount namespace of the
    program's own, it records that it ran."""
    record = os.path.join(j.home, "lock-called")  # the tool runs as the account
    tool = os.path.join(j.work, "lock-stand-in")
    with open(tool, "w") as f:
        f.write("#!/bin/sh\necho \"$@\" >> %s\n" % record)
    os.chmod(tool, 0o755)
    for target in ("/usr/bin/loginctl", "/usr/bin/xdg-screensaver"):
        if os.path.exists(target):
            return tool, target, record
    return tool, None, record


def wrong3(j, start):
    tool, target, record = lock_stand_in(j)
    if target:
        j.binds.append((tool, target))
    start()
    w = j.await_window("Verify Identity", "Verify Identity", expect_one_of=(MAIN_TITLE,))
    for attempt in range(3):
        xdrive.type_text(w, "not-" + j.password)
        xdrive.keys(w, "Return")
        f = j.await_window("Login Failure", "wrong password %d" % (attempt + 1))
        if attempt < 2:
            p.texts_hold(j, "Login Failure", "You have %d Attempts Remaining" % (2 - attempt))
            p.press_ok(j, f)
            w = j.await_window("Verify Identity", "Verify Identity again")
        else:
            p.texts_hold(j, "Login Failure", "You have made too many attempts to login with invalid credentials\nIf "
                                             "you believe this is incorrect please see your IT Department")
            p.press_ok(j, f)
    status = j.wait_program_end(30)
    check(status != 0, "three wrong passwords ended with status 0")
    check(not xdrive.find_window_matching(MAIN_TITLE), "a main window showed")
    if target:
        check(os.path.exists(record), "the session lock was not asked for")
    else:
        j.log("no session lock tool on this machine to stand in for; the lock is not checked")
    ids = [e[0] for e in j.events()]
    check(ids.count(51966) == 2 and ids.count(57005) == 1, "bad-password events %r" % ids)
    j.forget_events()
    if target:
        j.binds.remove((tool, target))


def nonadmin(j):
    # The second account of the group gets a desktop session of its own.
    j.make_account(j.account + "b", groups=("orvath",))
    j.start_session()
    j.start_program()
    p.verify_identity(j, wrong=0)
    j.main = j.await_window(MAIN_TITLE, "main window", timeout=40, regex=True)
    menus = dict(xdrive.menu_items(xdrive.window_name(j.main)) or [])
    j.log("menus of the second account: %r" % menus)
    check(menus.get("File > Backup/Restore > Restore Backup") is False, "Restore Backup is not disabled")
    check(menus.get("Edit > Manage Users") is False, "Manage Users is not disabled")
    check(menus.get("File > Backup/Restore > Create Backup") is True, "Create Backup is not enabled")


def corrupt(j):
    with open(os.path.join(j.data, "orvath.db"), "rb") as f:
        data = bytearray(f.read())
    at_close = readers.backup_bytes(os.path.join(j.data, ".program_data"))
    data[len(data) // 2] ^= 0x01
    with open(os.path.join(j.data, "orvath.db"), "wb") as f:
        f.write(data)
    j.start_program()
    p.verify_identity(j, wrong=0)
    d = j.await_window("Database Invalidated", "corrupted store")
    p.texts_hold(j, "Database Invalidated", "Your Database has been corrupted and must be invalidated.\n This will "
                                            "restore you to the last known good dataset")
    p.press_ok(j, d)
    j.wait_program_end(40)
    check(glob.glob(os.path.join(j.data, "corrupted", "corrupt.*.ovbad")), "no corrupted archive")
    rollback = "Admin %s has been notified of invalid database and has rolled back to last known good dataset" \
        % j.account
    check(any(e[0] == 48045 and readers.flat(rollback) in readers.flat(e[2]) for e in j.events()),
          "no rollback event 48045: %r" % j.events())
    with open(os.path.join(j.data, "orvath.db"), "rb") as f:
        check(f.read() == at_close, "the store is not as at the last close")
    store = readers.open_store(j.data, KEY_PART)
    try:
        check(len(store.records()) == 3, "the rolled-back store lost records")
    finally:
        store.close()
    # A start after the rollback shows the table as at the last close.
    j.start_program()
    p.verify_identity(j, wrong=0)
    j.main = j.await_window(MAIN_TITLE, "main window after the rollback", timeout=40, regex=True)
    rows = p.grid_rows(j)
    check(rows == j.download_rows, "the table after the rollback: %r, at the last close: %r" % (rows, j.download_rows))
    xdrive.keys(j.main, "ctrl+q")
    check(j.wait_program_end(40) == 0, "Ctrl+Q after the rollback failed")


def second(j):
    j.start_program()
    p.verify_identity(j, wrong=0)
    j.main = j.await_window(MAIN_TITLE, "main window", timeout=40, regex=True)
    before = settled_digests(j)
    first = j.program
    # The second start asks for the password too (the first one's window is up,
    # so it is driven here without taking that window for a skipped check).
    j.start_program()
    w = j.await_window("Verify Identity", "the second start's identity check")
    xdrive.type_text(w, j.password)
    xdrive.keys(w, "Return")
    t = j.await_window("Thank You", "the second start's right password", timeout=30)
    p.press_ok(j, t)
    d = j.await_window("Database In Use", "the second start's store")
    p.texts_hold(j, "Database In Use", "The records of Orvath 4 Part11 are open in another program:",
                 "is in use by %s (process" % j.account, "Close it, then start Orvath 4 Part11 again.")
    j.screenshot(None, "the screen with Database In Use")
    p.press_ok(j, d)
    try:
        status = j.program.wait(30)
    except subprocess.TimeoutExpired:
        check(False, "the second start did not end")
    check(status != 0, "the refused second start ended with status 0")
    check(not xdrive.shows_within(lambda: xdrive.find_window("Database Invalidated"), 1), "a recovery started")
    check(not os.path.exists(os.path.join(j.data, "corrupted")), "a corrupted archive was made")
    check(not any(e[0] == 48045 for e in j.events()), "a rollback event was written")
    check(first.poll() is None, "the first program ended")
    j.program = first
    check(digests(j) == before, "the store's files changed")
    xdrive.keys(j.main, "ctrl+q")
    check(j.wait_program_end(40) == 0, "Ctrl+Q of the first program failed")
