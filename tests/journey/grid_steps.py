"""The table's selection through a change of its shape, as a user makes it after
the download: the whole table selected, two columns hidden, a click on a label,
and Edit > Copy, which must reach the clipboard (a selection through a filter is
driven in the window tests, whose label menus the tests open themselves). A failed
check of the toolkit on the way shows as its box ("wxWidgets Debug Alert") or as
its line in the run log ('assert "..." failed'); either fails the step.

The labels and cells are found on the screen as later_steps finds a cell: the
grid's cursor frame in a picture of the window gives a column's left and right
edges, and the label strip ("Column Labels" in the tree) its height."""
import os
import re
import time

import later_steps
import xdrive
from outcomes import MAIN_TITLE, check

DEBUG_ALERT = "wxWidgets Debug Alert"
VISIBILITY = "Edit Column Visibility"
FAILED_CHECK = re.compile(r"assert .* failed")


class LogMark:
    """Where the program's output and its newest run log stood, to read what a
    sequence added to them."""

    def __init__(self, j):
        self.j = j
        self.output = j.program_log_size()
        self.log = j.newest_run_log()
        self.size = os.path.getsize(self.log) if self.log else 0

    def added(self):
        text = self.j.program_log_since(self.output)
        log = self.j.newest_run_log()
        if log:
            with open(log, "rb") as f:
                f.seek(self.size if log == self.log else 0)
                text += f.read().decode("utf-8", "replace")
        return text


def no_failed_check(j, what, mark):
    box = xdrive.find_window(DEBUG_ALERT)
    if box:
        j.screenshot(box, "failed check")
    check(not box, "%s: the toolkit's box of a failed check showed: %s" % (what, xdrive.flat_texts(DEBUG_ALERT)))
    failed = [line for line in mark.added().split("\n") if FAILED_CHECK.search(line)]
    check(not failed, "%s: a check of the toolkit failed: %s" % (what, failed[:1]))
    check(j.program_running(), "%s: the program ended" % what)


def label_strip(j):
    """The column labels' strip on the screen (x, y, width, height)."""
    for role, name, x, y, w, h in xdrive.boxes(j.main_title) or []:
        if role == "table column header" and name == "Column Labels":
            return x, y, w, h
    check(False, "the column labels are not in the accessibility tree")


def column_edges(j, label):
    """The screen x of the left and right edge of the column of this label (the
    grid's cursor moved there, which ends any selection)."""
    import path_steps
    labels = path_steps.column_labels(j)
    check(label in labels, "no %s column among %r" % (label, labels))
    x, _, w, _ = later_steps.cell_box(j, labels.index(label))
    return x, x + w - 1


def wait_labels(j, want, timeout=20):
    import path_steps
    deadline = time.time() + timeout
    labels = []
    while time.time() < deadline:
        labels = path_steps.column_labels(j)
        if want(labels):
            return labels
        time.sleep(0.3)
    check(False, "the column labels did not change as asked: %r" % labels)


def copied_rows(j):
    """Edit > Copy from the menu, the CLIPBOARD read back as rows of cells."""
    xdrive.clear_clipboard()
    check(xdrive.choose_menu(j.main_title, "Edit", "Copy"), "no Edit > Copy")
    text = xdrive.awaited_clipboard()
    check(text, "Edit > Copy put nothing on the CLIPBOARD")
    return [line.split("\t") for line in text.replace("\r\n", "\n").split("\n") if line.strip()]


def set_visible(j, names, shown):
    """Edit > Visible Columns: the named columns ticked (shown) or unticked, OK. A
    column is ticked in the list exactly when the table shows its label (the tree
    does not tell a ticked box from an unticked one), so only the boxes that must
    change are clicked, from the top down (the list scrolls a row at its foot into
    view, moving those below); the labels afterwards tell whether the clicks took."""
    import path_steps
    before = set(path_steps.column_labels(j) or [])
    check(xdrive.choose_menu(j.main_title, "Edit", "Visible Columns"), "no Edit > Visible Columns")
    d = j.await_window(VISIBILITY, "Visible Columns")
    def top(name):
        box = xdrive.extents(VISIBILITY, name)
        return box[1] if box else 0

    for name in sorted(names, key=top):
        if (name in before) == shown:
            continue
        box = xdrive.extents(VISIBILITY, name)
        check(box, "the column list has no %r" % name)
        x, y, w, h = box
        # The check box is drawn at the row's left end, in front of the name.
        cells = [b for b in xdrive.boxes(VISIBILITY) or []
                 if b[0] in ("table cell", "check box") and abs(b[3] - y) <= 2 and b[2] + b[4] <= x + 1]
        if cells:
            _, _, cx, cy, cw, ch = cells[-1]
            xdrive.click_at(cx + cw // 2, cy + ch // 2)
        else:
            xdrive.click_at(x + min(10, w // 4), y + h // 2)
    j.screenshot(d, "Visible Columns")
    check(xdrive.click_widget(VISIBILITY, "OK", "push button") and xdrive.wait_gone(d, 10),
          '"%s" did not close with OK' % VISIBILITY)


def click_label_button(j, left, right):
    """A click on the filter button at the right end of a label (the pointer on
    the label first, so the button shows): the grid chooses the column; the items
    of a menu that opens with it."""
    _, y, _, h = label_strip(j)
    xdrive._run(["xdotool", "mousemove", str((left + right) // 2), str(y + h // 2)])
    time.sleep(0.3)
    xdrive.click_at(right - 10, y + h // 2)
    return xdrive.popup_items()


def selection_outlives_shape(j):
    """4a: selections that outlive a change of the table's shape."""
    labels = later_steps.labels(j)
    rows = getattr(j, "download_rows", None) or later_steps.table_cells(j)
    aw = labels.index("Water Activity")
    values = [r[aw] for r in rows]
    hidden = [l for l in labels[aw + 1:] if l and l != "Annotation"][-2:]
    check(len(hidden) == 2, "no two columns right of Water Activity to hide: %r" % labels)
    left, right = column_edges(j, "Water Activity")

    # Edit > Select All, two columns hidden, a click on the "Water Activity" label;
    # Edit > Copy then copies that column.
    what = "Select All, two columns hidden, a click on the Water Activity label"
    mark = LogMark(j)
    check(xdrive.choose_menu(j.main_title, "Edit", "Select All"), "no Edit > Select All")
    set_visible(j, hidden, False)
    wait_labels(j, lambda got: got and not set(hidden) & set(got))
    # A press inside a label starts a column drag; the press on its filter button
    # is the grid's, which chooses the column; the label's menu is closed again.
    items = click_label_button(j, left, right)
    j.screenshot(None, "label menu after columns hidden")
    if items:
        xdrive._run(["xdotool", "key", "Escape"])
        time.sleep(0.5)
    no_failed_check(j, what, mark)
    got = copied_rows(j)
    check([r[0] for r in got] == values, "%s: Edit > Copy gave %r, not the column %r" % (what, got, values))
    no_failed_check(j, what + ", Edit > Copy", mark)


def in_a_new_start(j, verify_identity):
    """9: a start of its own after the path, so that what it changes reaches no
    other step: the sequence, then Ctrl+Q."""
    j.start_program()
    verify_identity(j, wrong=0)
    j.main = j.await_window(MAIN_TITLE, "main window for the selections", timeout=40, regex=True)
    j.main_title = xdrive.window_name(j.main)
    deadline = time.time() + 20
    while time.time() < deadline and len(later_steps.table_cells(j)) < len(getattr(j, "records", [])):
        time.sleep(0.5)
    selection_outlives_shape(j)
    xdrive.keys(j.main, "ctrl+q")
    check(j.wait_program_end(40) == 0, "Ctrl+Q after the selections failed")
