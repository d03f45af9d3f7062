"""The journey's path: the steps a laboratory validates, in order; the first
that fails stops the journey."""
import datetime
import os
import re
import time

import grid_steps
import later_steps
import readers
import xdrive
from outcomes import KEY_PART, MAIN_TITLE, TITLE, check


def texts_hold(j, title, *wanted, newest=False):
    """The dialog of this title (read through the accessibility tree; the newest of
    the title with newest) holds every text wanted, line breaks ignored."""
    want = [readers.flat(w) for w in wanted]
    got = xdrive.wait_for(lambda: xdrive.flat_texts(title, newest=newest),
                          lambda got: got is not None and all(w in got for w in want))
    check(got is not None, 'the dialog "%s" has no accessible window' % title)
    j.log('"%s" reads: %s' % (title, got))
    for w in wanted:
        check(readers.flat(w) in got, '"%s" lacks %r (it reads %r)' % (title, w, got))
    return got


def press_ok(j, window, buttons=("OK", "Yes")):
    """Return, as a user confirms a dialog; where the focus is on a widget that
    keeps Return (a list), a click on the dialog's OK (or Yes) button."""
    title = xdrive.window_name(window)
    xdrive.keys(window, "Return")
    if xdrive.wait_gone(window, 3):
        return
    for b in buttons:
        if xdrive.click_widget(title, b, "push button") and xdrive.wait_gone(window, 5):
            return
    check(False, 'the dialog "%s" stayed after Return and its buttons' % title)


def setup_steps(j):
    if j.root:
        account = [("an ordinary account of the laboratory", j.make_account),
                   ("root steps with the data folders moved, the account in the group", j.root_steps)]
    else:
        account = [("an invented account of the laboratory (nss_wrapper, pam_wrapper)", j.make_account),
                   ("the data folders made without root in the temporary folder", j.root_steps)]
    return [("install into a staging prefix", j.install)] + account + [
            ("meter behind a fake USB adapter", j.start_meter),
            ("event log", j.start_event_log),
            ("the account's desktop session", j.start_session)]


def run(j):
    for name, fn in setup_steps(j):
        if not j.step(name, fn):
            return
    j.step("the identity check's dialogs over PAM, alone", lambda: identity_alone(j))
    j.forget_events()
    j.start_program()
    try:
        path(j)
    finally:
        j.end_program()
        j.step(LOGS_STEP, lambda: logs_hold_no_secret(j))
    # The base edition over the same adapter: its window is the compliance one's
    # without the compliance start, so the link through the test bed is shown
    # even where the compliance path stops early.
    j.step("the base edition connects to the meter through the adapter", lambda: base_edition(j))


def base_edition(j):
    j.start_program("orvath4")
    try:
        j.main = j.await_window(r"^Orvath4 [0-9]", "base edition", timeout=40, regex=True)
        j.main_title = xdrive.window_name(j.main)
        connect(j)
        xdrive.keys(j.main, "ctrl+q")
        if j.program_running() and xdrive.choose_menu(j.main_title, "File", "Exit"):
            j.log("Ctrl+Q did not quit the base edition; File > Exit did")
        status = j.wait_program_end(30)
        check(status == 0, "the base edition ended with status %s" % status)
    finally:
        if j.program_running():
            j.program.kill()


def identity_alone(j):
    """The toolkit's identity check in a test tool of its own, driven as in step 1,
    so the dialogs, the real PAM check and the warning event are shown before the
    program reaches them."""
    j.start_tool(os.path.join(j.build, "tests", "journey", "orvath-journey-login"))
    verify_identity(j, wrong=1)
    status = j.wait_program_end(20)
    check(status == 0, "the identity check did not report the password as verified (status %s)" % status)


# A line that reads as an error: a GLib or GTK message of level warning or above
# ("Gtk-CRITICAL **:", "** (prog:pid): WARNING **:"), a failed wxWidgets check, a
# crash or sanitizer report, an uncaught exception, or a line the program's log
# writes as an error (its "ERROR" level and the stack trace that follows it).
ERROR_LINE = re.compile(r"(CRITICAL|WARNING|ERROR) \*\*|assert .* failed|Traceback|terminate called|Segmentation"
                        r"|AddressSanitizer|LeakSanitizer|runtime error:|::ERROR::|Begin Stack Trace")

# The error lines a run is expected to write, each with why. The wrong-password
# refusals ("Password check refused: ...", "The log-on of ... was refused") and the
# tamper and corrupt variants' refusals do not read as errors, so they need no entry.
EXPECTED_ERROR_LINES = [
    # The test bed runs a session bus only; GIO reports the missing system bus once
    # and goes on without it.
    re.compile(r"WARNING \*\*: .*Couldn't connect to D-Bus system bus"),
    # "Print Report": gtk_print_operation_run destroys GTK's own print dialog, and the
    # accessibility bridge reads each notebook page's name as it leaves the notebook.
    re.compile(r"Gtk-CRITICAL \*\*: .*gtk_notebook_get_tab_label: assertion 'list != NULL' failed$"),
]


LOGS_STEP = "run logs hold no password, no key and no unexpected error line"


def unexpected_error_lines(text):
    return [line for line in text.split("\n")
            if ERROR_LINE.search(line) and not any(e.search(line) for e in EXPECTED_ERROR_LINES)]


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
        errors = unexpected_error_lines(text)
        check(not errors, "%s holds %d unexpected error lines, the first: %s"
              % (os.path.basename(path), len(errors), errors[0] if errors else ""))
    j.log("checked %d logs" % len(logs))


# The path's steps seen passing against the program, by number: their failures
# fail the journey.
def path(j):
    if not j.step("1 Verify Identity: a wrong password, then the right one", lambda: verify_identity(j, wrong=1)):
        # A program that opens its main window without the identity check still
        # shows that the driving itself works: the tree, the keys and the quit.
        if j.program_running() and xdrive.find_window_matching(MAIN_TITLE):
            j.step("driving the window that shows instead", lambda: probe_main_window(j))
        return
    steps = [
        ("2 first use: encryption and the administrator", first_use),
        ("3 the main window", main_window),
        ("4 connect and download", connect_and_download),
        ("5 an annotation edited, its value history printed", later_steps.edit_and_history),
        ("6 the compliance report", later_steps.compliance_report),
        ("7 a backup into archives", later_steps.create_backup),
        ("8 quit, the files, a restart with the edit", lambda j: later_steps.quit_and_restart(j, verify_identity)),
        ("9 selections through changes of the table's shape, no failed check",
         lambda j: grid_steps.in_a_new_start(j, verify_identity)),
    ]
    for name, fn in steps:
        if not j.step(name, lambda fn=fn: fn(j)):
            return


def probe_main_window(j):
    w = xdrive.find_window_matching(MAIN_TITLE)
    title = xdrive.window_name(w)
    menus = xdrive.menu_items(title)
    j.log("menus: %r" % menus)
    check(menus and any(p == "File" for p, _ in menus) and any(p.startswith("File > ") for p, _ in menus), "the menu bar is not in the accessibility tree")
    mark = j.program_log_size()
    xdrive.keys(w, "ctrl+e")
    check(not xdrive.shows_within(lambda: xdrive.find_window_matching(MAIN_TITLE) != w, 1.5),
          "Ctrl+E changed the windows")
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
    if wrong:
        check(any(e[0] == 51966 and e[3] == 4 for e in events), "no bad-password warning (51966) in the event log")


def first_use(j):
    # The main window is made before the store is opened, so first use shows over it.
    w = j.await_window("First Time Part 11 Setup", "first use")
    texts_hold(j, "First Time Part 11 Setup", "The First Step of part 11 compatibility is to configure your data "
                                              "encryption\npress ok to configure")
    press_ok(j, w)
    e = j.await_window("Encryption Complete", "encryption")
    texts_hold(j, "Encryption Complete", "Successfully Initialized Data Encryption! press ok to continue")
    press_ok(j, e)
    w = j.await_window("First Time Part 11 Setup", "administrator role")
    # The store is made once the box is answered, before the administrator question.
    for f in ("dbindex.dat", "orvath.db"):
        check(os.path.exists(os.path.join(j.data, f)), f + " was not made")
    texts_hold(j, "First Time Part 11 Setup", "You will now need to assign users into the Orvath 4 Part11 "
                                              "administrator role\n(You Are automatically an administrator)")
    press_ok(j, w)
    m = j.await_window("Manage Users", "Manage Users")
    texts_hold(j, "Manage Users", "All Users...", "Administrators...")
    check(manage_users_lists(j).get("Administrators...") == [j.account],
          "the account is not the one administrator: %r" % manage_users_lists(j))
    # Moving oneself to the users' side is refused with a message box of the
    # dialog's own title, and the account stays an administrator.
    box = xdrive.extents("Manage Users", "Administrators...", "list")
    check(box, "the administrators' list has no place in the accessibility tree")
    xdrive.click_at(box[0] + 30, box[1] + 10)
    check(xdrive.click_widget("Manage Users", "<-", "push button"), 'no "<-" button')
    boxes = xdrive.wait_for(lambda: xdrive.find_windows("Manage Users"), lambda ws: len(ws) >= 2)
    check(len(boxes) == 2, "moving oneself showed no message")
    j.screenshot(boxes[-1], "Manage Users refusal")
    texts_hold(j, "Manage Users", "You Cannot Change Your Own User Permissions!", newest=True)
    xdrive.keys(boxes[-1], "Return")
    check(xdrive.wait_gone(boxes[-1], 5), "the refusal stayed after Return")
    check(manage_users_lists(j).get("Administrators...") == [j.account],
          "the account left the administrators: %r" % manage_users_lists(j))
    j.screenshot(m, "Manage Users after the refusal")
    press_ok(j, m)
    # The entries reach the log a moment after the dialog closes.
    texts = xdrive.wait_for(lambda: [e[2] for e in j.events() if e[0] == 4013],
                            lambda got: any("configured the users" in t for t in got), every=0.3)
    check(any("configured the SECRET KEY" in t for t in texts), "no Configured Secret event (4013)")
    check(any("configured the users" in t for t in texts), "no Configured Users event (4013)")


def manage_users_lists(j):
    """The rows of both lists of "Manage Users", by the list's header, as the
    accessibility tree gives them (each list's description, one row a line)."""
    texts = xdrive.window_texts("Manage Users") or []
    lists, name = {}, None
    for role, text in texts:
        if role == "list":
            name = text
            lists[name] = []
        elif role == "list description" and name is not None:
            lists[name] = text.split("\n")
    return lists


def expected_version(j):
    """4.2 and the build number the build was made with (the revision answer's
    digits after its last colon)."""
    with open(os.path.join(j.build, "src", "generated", "BuildAnswer.h")) as f:
        answer = re.search(r'ORVATH_BUILD_ANSWER "([^"]*)"', f.read()).group(1)
    digits = "".join(c for c in answer.rsplit(":", 1)[-1] if c.isdigit())
    return "4.2." + digits if digits else "4.2.-1"


def column_labels(j):
    """The table's column labels in the order shown, from the accessibility tree
    (the label window's description, the labels joined by tabs)."""
    texts = xdrive.window_texts(j.main_title) or []
    for (role, name), (next_role, text) in zip(texts, texts[1:] + [("", "")]):
        if role == "table column header" and name == "Column Labels":
            return text.split("\t") if next_role == "table column header description" else []
    return []


def grid_rows(j):
    """The table as the program's own Copy gives it (Ctrl+A, Ctrl+C): rows of cells."""
    w = j.main
    xdrive.clear_clipboard()
    x, y, width, height = xdrive.geometry(w)
    xdrive.click(w, width // 2, height // 2)
    xdrive.keys(w, "ctrl+a", "ctrl+c")
    # An empty table has nothing to select: Copy says so in a box of its own.
    xdrive.wait_for(lambda: xdrive.find_window("Copy") or xdrive.clipboard())
    box = xdrive.find_window("Copy")
    if box:
        j.screenshot(box, "Copy")
        texts_hold(j, "Copy", "Nothing is selected to copy")
        press_ok(j, box)
        return []
    text = xdrive.clipboard()
    return [line.split("\t") for line in text.replace("\r\n", "\n").split("\n") if line.strip()]


def run_log_gains(j, text, action, timeout=5):
    log = j.newest_run_log()
    mark = os.path.getsize(log) if log else 0
    action()
    deadline = time.time() + timeout
    while time.time() < deadline:
        log = log or j.newest_run_log()
        if log:
            with open(log, "rb") as f:
                f.seek(mark)
                if text.encode() in f.read():
                    return True
        time.sleep(0.2)
    return False


def main_window(j):
    w = j.await_window(MAIN_TITLE, "main window", timeout=40, regex=True)
    j.main = w
    j.main_title = xdrive.window_name(w)
    want = "%s %s" % (TITLE, expected_version(j))
    check(j.main_title in (want, want + " - Orvath"), "the main window is titled %r, not %r" % (j.main_title, want))
    texts = xdrive.window_texts(j.main_title) or []
    j.log("main window reads: %s" % texts)
    check(("status bar", "Status:  Ready") in texts, 'the status bar does not read "Ready": %r' % texts)
    rows = grid_rows(j)
    j.log("table: %r" % rows)
    check(len(rows) <= 1, "the table of a new store is not empty: %r" % rows[:3])
    before = set(xdrive.visible_titles())
    check(run_log_gains(j, "NO SHELL HERE!!!", lambda: xdrive.keys(w, "ctrl+e")),
          'Ctrl+E did not log "NO SHELL HERE!!!"')
    check(set(xdrive.visible_titles()) <= before, "Ctrl+E opened a window")


def connect(j):
    """Device > Toggle Connection (the tool bar's Connect where the menu is not
    there) with the adapter the port chooser lists; the tool bar then shows the
    meter's empty serial number (17 blanks after it) and its firmware."""
    texts = xdrive.window_texts(j.main_title) or []
    check(("combo box", "/dev/ttyUSB0 Quillmont Meter Adapter") in texts,
          "the port chooser does not list the adapter: %r" % texts)
    if not xdrive.choose_menu(j.main_title, "Device", "Toggle Connection"):
        j.log("no Device > Toggle Connection in the menus; the tool bar's Connect instead")
        check(xdrive.click_widget(j.main_title, "Connect", "push button"), "no Connect in the tool bar")
    deadline = time.time() + 30
    while time.time() < deadline:
        if xdrive.find_window("Connection Error"):
            j.await_window("Connection Error", "connect")
            check(False, "Connection Error: %s" % xdrive.flat_texts("Connection Error"))
        texts = xdrive.window_texts(j.main_title) or []
        if ("label", "Firmware Version 1.12") in texts and ("label", " " * 17) in texts:
            break
        time.sleep(0.5)
    j.screenshot(j.main, "connected")
    check(("label", "Firmware Version 1.12") in texts, '"Firmware Version 1.12" did not show: %r' % texts)
    check(("label", " " * 17) in texts, "no empty serial caption of 17 blanks: %r" % texts)
    check(("push button", "Disconnect") in texts, "the tool bar does not offer Disconnect")


def connect_and_download(j):
    connect(j)
    check(xdrive.choose_menu(j.main_title, "Device", "Download Data"), "no Device > Download Data")
    ident = j.await_window("Identify Device", "download")
    texts_hold(j, "Identify Device", "Please specify a unique identifier for this device (e.g. serial number):")
    entries = [n for r, n in xdrive.window_texts("Identify Device") if r.endswith("content")]
    check("QM7 Device" in entries, "the identifier's default is not \"QM7 Device\": %r" % entries)
    press_ok(j, ident)
    # The table gets its columns with the first records; the copy is taken once
    # the status is back at "Ready".
    deadline = time.time() + 40
    labels = []
    while time.time() < deadline:
        labels = column_labels(j)
        if labels and ("status bar", "Status:  Ready") in (xdrive.window_texts(j.main_title) or []):
            break
        time.sleep(0.5)
    j.screenshot(j.main, "downloaded")
    check("Date Time" in labels, "no Date Time column: %r" % labels)
    rows = grid_rows(j)
    j.log("table: %r" % rows)
    check(len(rows) == 3 and all(len(r) == len(labels) for r in rows),
          "the table after the download (columns %r): %r" % (labels, rows))
    # The meter's three records (water activity 0.437, 0.474, 0.511), oldest first,
    # each number in its column's display format.
    check([r[labels.index("Water Activity")] for r in rows] == ["0.4370", "0.4740", "0.5110"],
          "not the meter's records: %r" % rows)
    for column, decimals in (("Water Potential", 4), ("\u00b0C", 2), ("Test Time", 1)):
        check(column in labels, "no %s column: %r" % (column, labels))
        shown = [r[labels.index(column)] for r in rows]
        check(all(re.fullmatch(r"-?\d+\.\d{%d}" % decimals, t) for t in shown),
              "%s not shown with %d decimals: %r" % (column, decimals, shown))
    check(all(r[labels.index("Device")] == "QM7 Device" for r in rows), "the records do not carry the identifier")
    times = [datetime.datetime.strptime(r[labels.index("Date Time")], "%Y-%b-%d %H:%M:%S") for r in rows]
    check(times == sorted(times), "records not sorted by Date Time: %r" % times)
    j.download_rows = rows
    j.download_labels = labels

    check(xdrive.choose_menu(j.main_title, "Device", "Download Data"), "no Device > Download Data")
    n = j.await_window("Nothing to Download", "second download")
    texts_hold(j, "Nothing to Download", "No new records are available for download.")
    press_ok(j, n)
    check(grid_rows(j) == rows, "the second download changed the table")
