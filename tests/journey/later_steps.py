"""The path's later steps: an annotation edited in the grid, its value history
shown and printed through the GTK print dialog, the compliance report, a backup
into "archives", the quit with the store checked and a restart; and the tamper
variant's changed working copy.

The grid is drawn by the program and has no accessible cells, so a cell is found
on the screen as a user finds it: the grid's cursor is moved to it with the keys,
and the frame the grid draws around its cursor cell is looked for in a picture
of the window."""
import os
import re
import shutil
import sqlite3
import subprocess
import time

import readers
import xdrive
from outcomes import KEY_PART, MAIN_TITLE, check

EDIT = "journey checked"
TAMPER_EDIT = "after an outside change"
# The record columns the checks read, by the labels the table shows.
DEVICE = "QM7 Device"


# ---- pictures of the screen --------------------------------------------------------

def _pixels(path):
    """(width, height, RGB bytes) of a picture, read through ImageMagick."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True,
                          timeout=30).stdout
    magic, width, height, _, rest = data.split(maxsplit=4)
    width, height = int(width), int(height)
    return width, height, rest[:width * height * 3]


def cursor_frame(path, area=None, min_side=20):
    """The grid's cursor frame in a picture of a window: the rectangle of black
    lines the grid draws around its current cell, as (x, y, width, height) in the
    picture, or None. `area` (x, y, width, height) limits the search."""
    width, height, px = _pixels(path)
    x0, y0, aw, ah = area or (0, 0, width, height)
    x1, y1 = min(width, x0 + aw), min(height, y0 + ah)
    black = bytes([0, 0, 0]) * min_side

    def dark(x, y):
        i = (y * width + x) * 3
        return px[i] < 24 and px[i + 1] < 24 and px[i + 2] < 24

    runs = []  # (y, left, right) of the long horizontal black runs
    for y in range(max(0, y0), y1):
        row = y * width * 3
        x = max(0, x0)
        while x < x1 - min_side:
            at = px.find(black, row + x * 3, row + x1 * 3)
            if at < 0:
                break
            left = (at - row) // 3
            if (at - row) % 3:
                x = left + 1
                continue
            right = left
            while right + 1 < x1 and dark(right + 1, y):
                right += 1
            runs.append((y, left, right))
            x = right + 1
    for i, (top, left, right) in enumerate(runs):
        for bottom, l2, r2 in runs[i + 1:]:
            if bottom - top < 8 or abs(l2 - left) > 2 or abs(r2 - right) > 2:
                continue
            if all(dark(left, y) and dark(right, y) for y in range(top, bottom + 1)):
                return left, top, right - left + 1, bottom - top + 1
    return None


def grid_area(j):
    """The grid's cell area on the screen (x, y, width, height): the largest panel
    inside the table's scroll pane, read through the accessibility tree."""
    boxes = xdrive.boxes(j.main_title) or []
    panes = [b for b in boxes if b[0] == "scroll pane"]
    best = None
    for _, _, sx, sy, sw, sh in panes:
        for role, _, x, y, w, h in boxes:
            inside = sx <= x and sy <= y and x + w <= sx + sw and y + h <= sy + sh
            if role == "panel" and inside and (x, y, w, h) != (sx, sy, sw, sh) and h < sh:
                if best is None or w * h > best[2] * best[3]:
                    best = (x, y, w, h)
    check(best, "the table's cell area is not in the accessibility tree: %r" % boxes)
    return best


def to_window(j, x, y):
    wx, wy, _, _ = xdrive.geometry(j.main)
    return x - wx, y - wy


def cell_centre(j, col, row=0):
    """The screen point in the middle of a cell (cell_box)."""
    x, y, w, h = cell_box(j, col, row)
    return x + w // 2, y + h // 2


def cell_box(j, col, row=0):
    """The screen box (x, y, width, height) of a cell, found by moving the grid's
    cursor there with the keys and finding its frame in a picture of the window."""
    gx, gy, gw, gh = grid_area(j)
    # A click in the cell area below the rows gives the grid the keys without
    # choosing a cell (the journey's tables are short).
    xdrive.click(j.main, *to_window(j, gx + gw // 2, gy + gh - 12))
    xdrive.keys(j.main, "ctrl+Home", *(["Down"] * row), *(["Right"] * col))
    wx, wy, _, _ = xdrive.geometry(j.main)
    shot = None

    def frame_shown():
        nonlocal shot
        shot = j.screenshot(j.main, "grid cursor")
        return cursor_frame(shot, (gx - wx, gy - wy, gw, gh))
    frame = xdrive.wait_for(frame_shown, timeout=10, every=0.3)
    check(frame, "the grid's cursor frame is not to be seen in " + os.path.basename(shot))
    x, y, w, h = frame
    j.log("cell (%d, %d) shows at %r in the window" % (row, col, frame))
    return wx + x, wy + y, w, h


def screen_click(x, y, button=1):
    xdrive._run(["xdotool", "mousemove", str(x), str(y)])
    time.sleep(0.1)  # the pointer rests before the press, as a hand's does
    xdrive._run(["xdotool", "click", str(button)])
    time.sleep(0.3)  # and after the click before the hand moves on


def labels(j):
    """The table's column labels in the order shown (marker column first), from the
    accessibility tree as the download step read them, or read again."""
    got = getattr(j, "download_labels", None)
    if not got:
        import path_steps
        got = path_steps.column_labels(j)
    check("Annotation" in got, "no Annotation column among %r" % got)
    return got


def col(j, label):
    return labels(j).index(label)


def table_cells(j):
    """The table through the program's own Copy: rows of cells (no labels)."""
    xdrive.clear_clipboard()
    xdrive.keys(j.main, "ctrl+a", "ctrl+c")
    text = xdrive.awaited_clipboard()
    rows = [line.split("\t") for line in text.replace("\r\n", "\n").split("\n") if line.strip()]
    return [r for r in rows if len(r) == len(labels(j))]


def edit_annotation(j, text, row=0):
    """Clicks the row's Annotation cell (a click is what makes the column editable),
    types the text and Return."""
    x, y = cell_centre(j, col(j, "Annotation"), row)
    screen_click(x, y)
    xdrive.type_text(j.main, text)
    xdrive.keys(j.main, "Return")
    return x, y


# ---- the report window --------------------------------------------------------------

def view_box(title):
    """The screen box of the dialog's HTML view, once two readings a moment apart
    agree: a dialog still being laid out is not dragged over."""
    last = None
    deadline = time.time() + 10
    while True:
        boxes = xdrive.boxes(title) or []
        view = [b for b in boxes if b[0] == "scroll pane"]
        check(view, 'the "%s" dialog has no report view: %r' % (title, boxes))
        box = view[0][2:]
        if box == last or time.time() >= deadline:
            return box
        last = box
        time.sleep(0.3)


def drag_select(x, y, w, h):
    """A drag from the view's top left corner to its bottom right one as a hand
    makes it: the pointer rests in the view, the button goes down, the pointer
    crosses the view in steps and rests again before the button comes up. The
    view starts its selection when it is next idle, from where the pointer is
    then; a press that reaches it together with the pointer's arrival (a busy
    program reads both at once) starts the selection at its last word, so the
    pointer rests before the press."""
    xdrive._run(["xdotool", "mousemove", str(x + 3), str(y + 3)])
    time.sleep(0.3)  # the rest before the press
    xdrive._run(["xdotool", "mousedown", "1"])
    time.sleep(0.2)
    steps = 8
    for i in range(1, steps + 1):
        xdrive._run(["xdotool", "mousemove", str(x + 3 + (w - 7) * i // steps), str(y + 3 + (h - 7) * i // steps)])
        time.sleep(0.05)  # the drag's steps
    time.sleep(0.3)  # the rest before the release
    xdrive._run(["xdotool", "mouseup", "1"])


def report_text(j, title):
    """The text of the HTML view of a dialog, as a user copies it: a drag over the
    whole view selects it and the selection is read. The selection is emptied
    first, so that only the drag's own is read. The report begins with the
    dialog's title; a drag whose selection lacks it did not cover the view, and a
    user makes it again."""
    x, y, w, h = view_box(title)
    got = ""
    for attempt in range(3):
        xdrive.clear_clipboard("primary")
        drag_select(x, y, w, h)
        got = xdrive.awaited_clipboard("primary")
        if readers.flat(got).startswith(title):
            break
        j.log("the drag over the report view (%d, %d, %d, %d) selected %r; again" % (x, y, w, h, got))
        x, y, w, h = view_box(title)
    return got


def audit_rows_hold(j, text, where):
    """The insertion row and the edit row of the edited Annotation."""
    flat = readers.flat(text)
    for want in ("Annotation", "%s Imported Initial Values" % j.account, "From Device: %s @" % DEVICE,
                 '"%s" By %s @' % (EDIT, j.account)):
        check(want in flat, "%s lacks %r: %r" % (where, want, flat))


def print_to_file(j, target):
    """The GTK print dialog: its "Print to File" printer, a file name typed into the
    file chooser it opens, PDF, Print."""
    if os.path.exists(target):
        os.remove(target)  # no question about replacing it
    d = j.await_window("Print", "print dialog")
    check(xdrive.click_widget("Print", "Print to File", "table cell"), 'the print dialog lists no "Print to File"')
    texts = xdrive.wait_for(lambda: xdrive.window_texts("Print") or [],
                            lambda got: any(r == "push button" and re.search(r"\.(pdf|ps|svg)$", n) for r, n in got))
    files = [n for r, n in texts if r == "push button" and re.search(r"\.(pdf|ps|svg)$", n)]
    check(files, "the print dialog shows no output file: %r" % texts)
    check(xdrive.click_widget("Print", files[0], "push button"), "the output file button cannot be clicked")
    f = j.await_window("Select a filename", "print to file")
    xdrive.keys(f, "ctrl+a")
    xdrive.type_text(f, target)
    xdrive.keys(f, "Return")
    check(xdrive.wait_gone(f, 10), 'the "Select a filename" dialog stayed')
    xdrive.click_widget("Print", "PDF", "radio button")
    j.screenshot(d, "Print to File")
    check(xdrive.click_widget("Print", "Print", "push button"), "the print dialog has no Print button")
    check(xdrive.wait_gone(d, 15), "the print dialog stayed")
    check(wait_file(target), "nothing was printed to " + target)


def wait_file(path, timeout=30):
    """Whether the file comes, not empty, and stops growing (two readings 0.3 s
    apart agree) within the seconds."""
    deadline = time.time() + timeout
    last = 0
    while time.time() < deadline:
        size = os.path.getsize(path) if os.path.exists(path) else 0
        if size > 0 and size == last:
            return True
        last = size
        time.sleep(0.3)
    return False


def rows_before_edit(j):
    rows = [r for r in getattr(j, "download_rows", []) if len(r) == len(labels(j))]
    return rows or table_cells(j)


def edit_and_history(j):
    """5: the first record's Annotation edited; its Value History shown, read and
    printed to a PDF through the GTK dialog."""
    j.records = rows_before_edit(j)
    check(j.records, "the table holds no record to edit")
    x, y = edit_annotation(j, EDIT)
    rows = xdrive.wait_for(lambda: table_cells(j), lambda rows: rows and rows[0][col(j, "Annotation")] == EDIT)
    j.screenshot(j.main, "annotation edited")
    check(rows and rows[0][col(j, "Annotation")] == EDIT, "the edit is not in the table: %r" % rows)
    # The cursor goes back to the cell, which also ends the selection of the Copy,
    # so the right click asks for that one cell's history.
    cell_centre(j, col(j, "Annotation"))
    screen_click(x, y, button=3)
    items = xdrive.popup_items()
    j.screenshot(None, "cell menu")
    check(items == ["Row History", "Value History", "Document History"], "the cell's menu offers %r" % items)
    check(xdrive.click_widget("", "Value History", "menu item"), 'no "Value History" to click')
    a = j.await_window("Audit Report", "value history")
    j.log("Audit Report reads: %r" % xdrive.window_texts("Audit Report"))
    shown = report_text(j, "Audit Report")
    j.log("its report: %r" % shown)
    audit_rows_hold(j, shown, "the Audit Report")
    check(xdrive.click_widget("Audit Report", "Print Report", "push button"), "no Print Report")
    printed = os.path.join(j.home, "audit-report.pdf")
    print_to_file(j, printed)
    shutil.copy(printed, os.path.join(j.out, "audit-report.pdf"))
    text = readers.pdf_text(printed)
    audit_rows_hold(j, text, "the printed audit report")
    for word in ("Analyst", "Reviewer"):
        check(word in text, "the printed audit report lacks %r" % word)
    check(xdrive.click_widget("Audit Report", "OK", "push button") and xdrive.wait_gone(a, 10),
          "the Audit Report did not close")
    copy_after_report_selection(j, rows)


def copy_after_report_selection(j, rows):
    """Edit > Select All and Edit > Copy from the menus after the report's text was
    selected with the mouse: the table reaches the CLIPBOARD, where other programs
    paste from, not only the primary selection the report's drag filled."""
    xdrive.clear_clipboard()
    check(xdrive.choose_menu(j.main_title, "Edit", "Select All"), "no Edit > Select All")
    check(xdrive.choose_menu(j.main_title, "Edit", "Copy"), "no Edit > Copy")
    copied = xdrive.awaited_clipboard()
    got = [line.split("\t") for line in copied.replace("\r\n", "\n").split("\n") if line.strip()]
    # The cells of the records; the marker column's blank is left out.
    got = [r[1:] for r in got if len(r) == len(labels(j))]
    check(got == [r[1:] for r in rows],
          "Edit > Copy after a selection in the Audit Report put %r on the CLIPBOARD, not the table %r"
          % (copied[:300], rows))


def answer_file_dialog(j, step, path, file_type=None):
    """Types a full path into the save dialog's name field (choosing the file type
    first where asked) and accepts it."""
    d = j.await_window("^Save", step, regex=True)
    title = xdrive.window_name(d)
    if file_type:
        def chosen():
            return [n for r, n in xdrive.window_texts(title) or [] if r == "combo box" and n.startswith(file_type)]
        texts = xdrive.window_texts(title) or []
        j.log("the save dialog offers: %r" % [n for r, n in texts if r == "menu item"])
        if not chosen():
            check(xdrive.click_widget(title, [n for r, n in texts if r == "combo box"][-1], "combo box"),
                  "the save dialog has no file type chooser")
            items = [n for r, n in texts if r == "menu item" and n.strip().startswith(file_type)]
            check(items and xdrive.click_widget(title, items[0], "menu item"), "the file types lack %r" % file_type)
        check(xdrive.wait_for(chosen), "%r is not chosen" % file_type)
    xdrive.keys(d, "ctrl+a")
    xdrive.type_text(d, path)
    xdrive.keys(d, "Return")
    check(xdrive.wait_gone(d, 20), "the save dialog stayed")


def compliance_report(j):
    """6: Ctrl+S, the "Part 11 Report" type and a file name: the compliance PDF."""
    j.report = os.path.join(j.home, "journey-report.pdf")
    xdrive.keys(j.main, "ctrl+s")
    check(not xdrive.shows_within(lambda: xdrive.find_window("Export Warning"), 1),
          "an Export Warning with every column shown")
    answer_file_dialog(j, "compliance report", j.report, "Part 11 Report")
    check(wait_file(j.report), "no report was written to " + j.report)
    shutil.copy(j.report, os.path.join(j.out, "compliance-report.pdf"))
    layout = readers.pdf_text(j.report)
    text = readers.flat(layout)
    aw, when = col(j, "Water Activity"), col(j, "Date Time")
    for row in j.records:
        check(row[aw] in text and row[when] in text,
              "the report lacks the record of %s" % row[1])
    # Each record is one line of the report with every cell whole on it (its
    # annotation a line of its own below it): a cell wrapped inside its column
    # leaves its words on the lines below.
    lines = layout.split("\n")
    note = col(j, "Annotation")
    for row in j.records:
        cells = [c for n, c in enumerate(row) if n not in (0, note) and c.strip()]
        check(any(holds_in_order(line, cells) for line in lines),
              "no line of the report holds the record's cells %r whole: %r" % (cells, lines))
    check(any(line.strip() == "Annotation: " + EDIT for line in lines),
          "the edited annotation is not whole on a line of the report: %r" % lines)
    check("Printed By %s @" % j.account in text, 'no "Printed By %s @" in the report' % j.account)
    check(re.search(r"Signed.*Date.*Verified.*Date", text), 'no "Signed ... Date ... Verified ... Date" in the report')
    pages = re.findall(r"page 1 of (\d+)", text)
    check(pages, 'no "page 1 of N" in the report')
    check(re.search(r"\b[0-9A-Fa-f]{32}\b", text), "no page code in the report")


def holds_in_order(line, texts):
    """Whether the line holds each text whole, one after the other."""
    at = 0
    for t in texts:
        at = line.find(t, at)
        if at < 0:
            return False
        at += len(t)
    return True


def choose_submenu_item(title, *labels):
    """Opens the menus one by one as a user does, each label clicked once the tree
    shows it on the screen (a submenu is placed only once it opens); a submenu a
    click left shut is opened with the Right key, as from the keyboard."""
    def shows(label, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if "showing" in (xdrive.states(title, label) or set()):
                time.sleep(0.3)  # the menu settles where it opens
                return True
            time.sleep(0.2)
        return False

    for n, label in enumerate(labels):
        role = "menu" if n < len(labels) - 1 else "menu item"
        if n and not shows(label, 1.5):
            xdrive._run(["xdotool", "key", "Right"])
            shows(label, 3)
        if not xdrive.click_widget(title, label, role):
            xdrive._run(["xdotool", "key", "Escape"])
            return False
    return True


def create_backup(j):
    """7: File > Backup/Restore > Create Backup, the folder dialog opened in
    "archives" accepted: "archive.MMDDYY.HHMMSS.ovrp" appears and decodes."""
    archives = os.path.join(j.data, "archives")
    before = set(os.listdir(archives)) if os.path.isdir(archives) else set()
    had = set(os.listdir(j.data))
    check(choose_submenu_item(j.main_title, "File", "Backup/Restore", "Create Backup"),
          "no File > Backup/Restore > Create Backup")
    title = "Select Archive Export Location"
    d = j.await_window(title, "create backup")
    texts = xdrive.wait_for(lambda: xdrive.window_texts(title) or [], lambda got: ("toggle button", "archives") in got)
    j.log("the folder dialog reads: %r" % [t for t in texts if t[0] in ("toggle button", "push button", "label")][:20])
    check(("toggle button", "archives") in texts, 'the folder dialog is not opened in "archives"')
    check(any(xdrive.click_widget(title, b, "push button") for b in ("Select", "Open", "OK")),
          "the folder dialog has no Select, Open or OK button")
    check(xdrive.wait_gone(d, 20), "the folder dialog stayed")
    found = xdrive.wait_for(lambda: [f for f in set(os.listdir(archives)) - before
                                     if re.fullmatch(r"archive\.\d{6}\.\d{6}\.ovrp", f)], timeout=20, every=0.3)
    check(len(found) == 1, "archives holds %r" % os.listdir(archives))
    j.checkpoint = os.path.join(archives, found[0])
    check(wait_file(j.checkpoint), "the checkpoint %s stayed empty or kept growing" % found[0])
    members = dict(readers.checkpoint_members(j.checkpoint))
    names = list(members)
    # The backup of the store is written at its first close: a checkpoint of the
    # first session leaves it out, and its log says so.
    present = [n for n in ("orvath.db", "dbindex.dat", ".program_data") if n in had]
    check(names == ["checkpoint.head"] + present + ["zipLog.log", "checkpoint.tag"],
          "checkpoint members %r (the data folder had %r)" % (names, had))
    log = members["zipLog.log"].decode("utf-8", "replace")
    for n in ("orvath.db", "dbindex.dat", ".program_data"):
        skipped = "ERROR Skip %s , FILE NOT FOUND" % os.path.join(j.data, n) in log
        check(skipped == (n not in had), "the checkpoint's log on %s: %r" % (n, log))
    with open(os.path.join(j.data, "dbindex.dat"), "rb") as f:
        check(members["dbindex.dat"] == f.read(), "the checkpoint's key file differs from the data folder's")
    keys = readers.installation_tag_keys(KEY_PART, os.path.join(j.data, "dbindex.dat"))
    check(readers.checkpoint_tag_verifies(j.checkpoint, keys), "the checkpoint's tag does not verify")


def quit_and_restart(j, verify_identity):
    """8: Ctrl+Q; the store read without the program; a start with the right
    password shows the edit; Ctrl+Q."""
    xdrive.keys(j.main, "ctrl+q")
    status = j.wait_program_end(40)
    check(status == 0, "Ctrl+Q ended the program with status %s" % status)
    check_store_at_close(j)
    j.start_program()
    verify_identity(j, wrong=0)
    j.main = j.await_window(MAIN_TITLE, "main window after the restart", timeout=40, regex=True)
    j.main_title = xdrive.window_name(j.main)
    rows = xdrive.wait_for(lambda: table_cells(j), lambda rows: len(rows) >= len(j.records), timeout=20, every=0.5)
    j.screenshot(j.main, "after the restart")
    check(len(rows) == len(j.records), "the table after the restart: %r" % rows)
    check(rows[0][col(j, "Annotation")] == EDIT, "the edit is gone after the restart: %r" % rows)
    xdrive.keys(j.main, "ctrl+q")
    check(j.wait_program_end(40) == 0, "the second Ctrl+Q failed")


def check_store_at_close(j):
    """The store as the program left it, read without its code."""
    store = readers.open_store(j.data, KEY_PART)
    try:
        records = store.records()
        check(len(records) == len(j.records), "the store holds %d records, the table showed %d"
              % (len(records), len(j.records)))
        edits = store.edits()
        inserts = [e for e in edits if e["old"] == "--+-New-+--"]
        cells = sum(len(r) for r in records.values())
        j.log("store: %d records, %d cells, %d audit rows" % (len(records), cells, len(edits)))
        check(len(inserts) == cells, "%d insertion rows for %d stored cells" % (len(inserts), cells))
        check(all(e["extra"] == "DeviceSN:" + DEVICE for e in inserts),
              "insertion rows without DeviceSN:%s: %r" % (DEVICE, [e["extra"] for e in inserts][:3]))
        mine = [e for e in edits if e["new"] == EDIT]
        check(len(mine) == 1 and mine[0]["column"] == "Annotation" and mine[0]["by"] == j.account
              and mine[0]["old"] in ("", None) and mine[0]["timestamp"], "the edit's audit row: %r" % mine)
        check(store.users().get(j.account) == 1, "the account is not an administrator: %r" % store.users())
    finally:
        store.close()
    with open(os.path.join(j.data, "orvath.db"), "rb") as f:
        check(readers.backup_bytes(os.path.join(j.data, ".program_data")) == f.read(),
              "the backup differs from the store at close")
    modes = {"": 0o2770, "orvath.db": 0o660, ".program_data": 0o660, "dbindex.dat": 0o640}
    for name, mode in modes.items():
        st = os.stat(os.path.join(j.data, name))
        check(st.st_mode & 0o7777 == mode, "%s has mode %o, not %o" % (name or "the data folder",
                                                                       st.st_mode & 0o7777, mode))
    left = plain_copies(j)
    check(not left, "a plain database is left: %r" % left)


def plain_copies(j):
    """Plain SQLite files of the account in its run folders and the temporary folder."""
    found = set()
    for top in (j.home, "/tmp", "/run/user/%d" % j.uid):
        for root, dirs, files in os.walk(top):
            # Other journeys' folders (an account number may come again) are theirs.
            dirs[:] = [d for d in dirs if not (root == "/tmp" and d.startswith("orvath-journey-")
                                               and os.path.join(root, d) != j.work)]
            for f in files:
                p = os.path.join(root, f)
                try:
                    if os.lstat(p).st_uid != j.uid or not os.path.isfile(p):
                        continue
                    with open(p, "rb") as fh:
                        if fh.read(16) == b"SQLite format 3\0":
                            found.add(os.path.realpath(p))
                except OSError:
                    continue
    return sorted(found)


# ---- the tamper variant -----------------------------------------------------------------

def tamper(j, verify_identity):
    """While the program runs, its plain working copy is changed behind it; the next
    edit then finds the change: "Database Invalidated", the store rolled back to
    its last good backup without the edit, and the program goes on."""
    j.start_program()
    verify_identity(j, wrong=0)
    j.main = j.await_window(MAIN_TITLE, "main window", timeout=40, regex=True)
    j.main_title = xdrive.window_name(j.main)
    j.records = xdrive.wait_for(lambda: table_cells(j), timeout=20, every=0.5)
    check(j.records, "the table shows no record")
    copies = [p for p in plain_copies(j) if re.fullmatch(r"[0-9a-f]{32}", os.path.basename(p))]
    check(len(copies) == 1, "the working copies of the store: %r" % copies)
    # A change an outsider makes with SQLite's own tool: a result falsified.
    db = sqlite3.connect(copies[0])
    try:
        changed = db.execute("UPDATE entries SET value = '0.999' WHERE rowid = (SELECT MIN(rowid) FROM entries WHERE "
                             "col_id = (SELECT col_id FROM coldata WHERE name = 'Water Activity'))").rowcount
        db.commit()
    finally:
        db.close()
    check(changed == 1, "no water activity to change in the working copy")
    j.log("changed " + copies[0])
    edit_annotation(j, TAMPER_EDIT)
    d = j.await_window("Database Invalidated", "tampered working copy")
    want = readers.flat("Your Database appears to have been tampered with and must be invalidated.  Rolling Back to "
                        "last known Good backup from")
    got = xdrive.wait_for(lambda: xdrive.flat_texts("Database Invalidated"), lambda got: got and want in got)
    j.log('"Database Invalidated" reads: %s' % got)
    check(got and want in got, "the message reads %r" % got)
    xdrive.keys(d, "Return")
    check(xdrive.wait_gone(d, 10), '"Database Invalidated" stayed')
    # The rollback reads the store again: the table is copied until it holds the
    # records, or the time is up.
    deadline = time.time() + 30
    rows = []
    while time.time() < deadline and len(rows) < len(j.records):
        check(j.program_running(), "the program ended after the rollback")
        j.main = xdrive.find_window_matching(MAIN_TITLE)
        check(j.main, "the main window is gone after the rollback")
        rows = table_cells(j)
    j.screenshot(j.main, "after the rollback")
    check(len(rows) == len(j.records), "the table after the rollback: %r" % rows)
    check(all(r[col(j, "Annotation")] != TAMPER_EDIT for r in rows), "the edit is still in the table: %r" % rows)
    check(all(r[col(j, "Water Activity")] != "0.999" for r in rows), "the outsider's change is shown")
    xdrive.keys(j.main, "ctrl+q")
    check(j.wait_program_end(40) == 0, "Ctrl+Q after the rollback failed")
    store = readers.open_store(j.data, KEY_PART)
    try:
        check(not [e for e in store.edits() if e["new"] == TAMPER_EDIT], "the store holds the edit")
        check(all("0.999" not in r.values() for r in store.records().values()), "the store holds the change")
    finally:
        store.close()
