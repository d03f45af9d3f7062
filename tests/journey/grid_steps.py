"""The table's selection through changes of its shape, as a user makes them after
the download: the whole table selected, two columns hidden, a click on the filter
button of a label and Edit > Copy, which must copy that column; then a filter set
from that label's menu, a click on a cell, Edit > Select All and Edit > Copy,
which must copy the table as the filter shows it. A failed check of the toolkit
on the way shows as its box ("wxWidgets Debug Alert") or as its line in the run
log ('assert "..." failed'); either fails the step, and so does a program that
ended.

The labels and cells are found on the screen as later_steps finds a cell: the
grid's cursor frame in a picture of the window gives a column's left and right
edges, and the label strip ("Column Labels" in the tree) its height. The filter
button and the filter mark at a label's right end are told by their colours in a
picture of the window."""
import os
import re
import time

import later_steps
import xdrive
from outcomes import MAIN_TITLE, check

DEBUG_ALERT = "wxWidgets Debug Alert"
VISIBILITY = "Edit Column Visibility"
FAILED_CHECK = re.compile(r"assert .* failed")
# The filter set from a label: Water Activity greater than this, which leaves some
# of the meter's records (0.4370, 0.4740, 0.5110) and hides the others.
FILTER_ABOVE = 0.5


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
        check(False, "%s: the toolkit's box of a failed check showed: %s" % (what, xdrive.flat_texts(DEBUG_ALERT)))
    failed = [line for line in mark.added().split("\n") if FAILED_CHECK.search(line)]
    check(not failed, "%s: a check of the toolkit failed: %s" % (what, failed[:1]))
    check(j.program_running(), "%s: the program ended" % what)


def label_strip(j):
    """The column labels' strip on the screen (x, y, width, height)."""
    for role, name, x, y, w, h in xdrive.boxes(j.main_title) or []:
        if role == "table column header" and name == "Column Labels":
            return x, y, w, h
    check(False, "the column labels are not in the accessibility tree")


def wait_labels(j, want, timeout=20):
    import path_steps
    labels = xdrive.wait_for(lambda: path_steps.column_labels(j), want, timeout=timeout, every=0.3)
    check(want(labels), "the column labels did not change as asked: %r" % labels)
    return labels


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


# The colours of what the grid draws at the right end of a label: the filter
# button under the pointer (blue, #2F6DB5) and a filtered column's mark (green,
# #3A9A48).
BUTTON_BLUE = ("filter button", lambda r, g, b: b > 150 and r < 120 and g < 140)
FILTER_MARK = ("filter mark", lambda r, g, b: g > 120 and r < 100 and b < 110)


def label_end_shows(j, right, colour, strip):
    """Whether the right end of the label ending at screen x `right` shows the
    colour (some of the 16 by 16 picture), in a picture of the window."""
    _, pick = colour
    _, y, _, h = strip
    shot = os.path.join(j.work, "label-end.png")
    xdrive.screenshot(j.main, shot)
    wx, wy, _, _ = xdrive.geometry(j.main)
    width, height, px = later_steps._pixels(shot)
    found = 0
    for py in range(max(0, y - wy), min(height, y - wy + h)):
        for pxx in range(max(0, right - 22 - wx), min(width, right + 1 - wx)):
            i = (py * width + pxx) * 3
            found += pick(px[i], px[i + 1], px[i + 2])
    return found >= 10


def wait_label_end(j, right, colour, strip, timeout=10):
    return xdrive.wait_for(lambda: label_end_shows(j, right, colour, strip), timeout=timeout)


def glide(points):
    """The pointer moved through the points one motion at a time, as a hand moves it."""
    for x, y in points:
        xdrive._run(["xdotool", "mousemove", str(x), str(y)])
        time.sleep(0.02)


def open_label_menu(j, left, right):
    """The menu of a label's filter button, opened as a hand does it: the pointer
    glides along the label to the button, the button turns blue, a click. The
    grid decides that the press is on the button from the press's own place; the
    blue it draws comes from the motions it sees in the label strip, and the
    first motion that brings the pointer into the strip (after a menu or a
    dialog over the strip, the next one too) may not reach it, so the glide is
    made again until the button shows blue. The items of the menu that opens."""
    strip = label_strip(j)
    _, y, _, h = strip
    mid = y + h // 2
    deadline = time.time() + 20
    while True:
        glide([(x, mid) for x in range(left + 4, right - 10, 8)] + [(right - 10, mid)])
        if wait_label_end(j, right, BUTTON_BLUE, strip, timeout=2):
            break
        check(time.time() < deadline, "the label's filter button did not show under the pointer")
        leave_label(j, left + 4, strip)
    xdrive._run(["xdotool", "click", "1"])
    items = xdrive.popup_items(timeout=10)
    j.screenshot(None, "label menu")
    check(items, "a click on the label's filter button opened no menu")
    return items


def leave_label(j, x, strip):
    """The pointer glides down from the label into the cells below the rows: the
    grid sees it leave the label (the label's button goes back to its mark)."""
    _, y, _, h = strip
    glide([(x, y + h // 2)] + [(x, yy) for yy in range(y + h // 2 + 4, y + h + 80, 6)])


def set_filter(j, label, left, right, condition, value):
    """The label's menu > Filters...: in "Manage Filters for <label>" a new
    condition chosen and its value typed, Done; the label then shows its filter
    mark."""
    items = open_label_menu(j, left, right)
    check("Filters..." in items, "the label's menu offers %r, no Filters..." % items)
    check(xdrive.click_widget("", "Filters...", "check menu item"), "Filters... could not be clicked")
    title = "Manage Filters for " + label
    d = j.await_window(title, "the filters of " + label)
    check(xdrive.click_widget(title, "Add New Filter", "push button"), 'no "Add New Filter"')

    def row():
        """The new condition's chooser (its name the chosen condition) and value field."""
        boxes = xdrive.boxes(title) or []
        combos = [b for b in boxes if b[0] == "combo box"]
        fields = [b for b in boxes if b[0] == "text"]
        return (combos[-1], fields[-1]) if combos and fields else None

    def wait(want, what):
        got = xdrive.wait_for(want)
        check(got, "%s: %s (the dialog reads %r)" % (title, what, xdrive.window_texts(title)))
        return got

    combo, field = wait(row, "no condition came with Add New Filter")
    check(xdrive.click_widget(title, combo[1], "combo box"), "the condition's chooser could not be clicked")
    time.sleep(0.3)  # the list settles where it opens before its item is clicked
    check(xdrive.click_widget(title, condition, "menu item"), "the conditions lack %r" % condition)
    wait(lambda: row() and row()[0][1] == condition, "%r is not chosen" % condition)
    _, _, fx, fy, fw, fh = field
    xdrive.click_at(fx + fw // 2, fy + fh // 2)
    xdrive.keys(d, "ctrl+a")
    xdrive.type_text(d, value)
    wait(lambda: ("text content", value) in (xdrive.window_texts(title) or []), "the value is not %r" % value)
    j.screenshot(d, title)
    check(xdrive.click_widget(title, "Done", "push button") and xdrive.wait_gone(d, 10), '"%s" did not close with Done'
          % title)
    strip = label_strip(j)
    leave_label(j, left + 4, strip)
    check(wait_label_end(j, right, FILTER_MARK, strip), "the %s label shows no filter mark" % label)


def selection_outlives_shape(j):
    """Selections that outlive a change of the table's shape: the whole table
    chosen, then columns hidden; a column chosen, then a filter set."""
    labels = later_steps.labels(j)
    rows = getattr(j, "download_rows", None) or later_steps.table_cells(j)
    aw = labels.index("Water Activity")
    values = [r[aw] for r in rows]
    hidden = [l for l in labels[aw + 1:] if l and l != "Annotation"][-2:]
    check(len(hidden) == 2, "no two columns right of Water Activity to hide: %r" % labels)
    # The first row's Water Activity cell (the grid's cursor moved there, which
    # ends any selection); it stays in its place through the sequences below.
    cell = later_steps.cell_box(j, aw)
    left, right = cell[0], cell[0] + cell[2] - 1

    # Edit > Select All, two columns hidden, a click on the "Water Activity" label;
    # Edit > Copy then copies that column.
    what = "Select All, two columns hidden, a click on the Water Activity label"
    mark = LogMark(j)
    check(xdrive.choose_menu(j.main_title, "Edit", "Select All"), "no Edit > Select All")
    set_visible(j, hidden, False)
    wait_labels(j, lambda got: got and not set(hidden) & set(got))
    # A press inside a label starts a column drag; the press on its filter button
    # is the grid's, which chooses the column, while the label's menu opens (and is
    # closed again here).
    open_label_menu(j, left, right)
    xdrive._run(["xdotool", "key", "Escape"])
    check(not xdrive.wait_for(lambda: xdrive.popup_items(timeout=0), lambda items: not items),
          "the label's menu stayed after Escape")
    no_failed_check(j, what, mark)
    got = copied_rows(j)
    check([r[0] for r in got] == values, "%s: Edit > Copy gave %r, not the column %r" % (what, got, values))
    no_failed_check(j, what + ", Edit > Copy", mark)

    # The column chosen, a filter set from its label's menu, a click on a cell and
    # Edit > Select All; Edit > Copy then copies the table as the filter shows it.
    what = "the Water Activity column chosen, a filter from its label, a click on a cell, Select All"
    shown = wait_labels(j, lambda got: got and not set(hidden) & set(got))
    expected = [[r[labels.index(l)] for l in shown] for r in rows if float(r[aw]) > FILTER_ABOVE]
    check(0 < len(expected) < len(rows), "the filter would leave %d of the records %r" % (len(expected), values))
    set_filter(j, "Water Activity", left, right, "greater than", str(FILTER_ABOVE))
    later_steps.screen_click(cell[0] + cell[2] // 2, cell[1] + cell[3] // 2)
    check(xdrive.choose_menu(j.main_title, "Edit", "Select All"), "no Edit > Select All")
    j.screenshot(j.main, "filtered, all selected")
    no_failed_check(j, what, mark)
    got = copied_rows(j)
    check(got == expected, "%s: Edit > Copy gave %r, not the filtered table %r" % (what, got, expected))
    no_failed_check(j, what + ", Edit > Copy", mark)


def in_a_new_start(j, verify_identity):
    """9: a start of its own after the path, so that what it changes reaches no
    other step: the sequence, then Ctrl+Q."""
    j.start_program()
    verify_identity(j, wrong=0)
    j.main = j.await_window(MAIN_TITLE, "main window for the selections", timeout=40, regex=True)
    j.main_title = xdrive.window_name(j.main)
    want = len(getattr(j, "records", []))
    rows = xdrive.wait_for(lambda: later_steps.table_cells(j), lambda rows: len(rows) >= want, timeout=20, every=0.5)
    check(len(rows) >= want, "the table of the new start holds %d of the %d records" % (len(rows), want))
    selection_outlives_shape(j)
    xdrive.keys(j.main, "ctrl+q")
    check(j.wait_program_end(40) == 0, "Ctrl+Q after the selections failed")
