"""The journey's readers against files the program's own code wrote (the fixture
tool given as the first argument): each reader finds what was written and refuses
a damaged file."""
import json
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import readers  # noqa: E402

FIXTURES = None
KEY_PART = "Sm91cm5leVRlc3RLZXlQYXJ0"  # 18 bytes, this test's own application part


class Readers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="journey-readers-")
        env = dict(os.environ, ORVATH_ALLUSERS_DATA_DIR=os.path.join(cls.tmp, "all"),
                   HOME=cls.tmp, XDG_CACHE_HOME=os.path.join(cls.tmp, "cache"),
                   XDG_CONFIG_HOME=os.path.join(cls.tmp, "config"), XDG_DATA_HOME=os.path.join(cls.tmp, "data"))
        # The event entry goes to a sink in the journal's place where that is possible.
        cls.sink = None
        if os.geteuid() == 0 and not readers.journal_running():
            cls.sink = readers.JournalSink()
        args = [FIXTURES, cls.tmp, KEY_PART] + (["--event"] if cls.sink else [])
        run = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        out, err = run.communicate()
        cls.fixture_pid = run.pid
        if cls.sink:
            cls.sink.close()
        if run.returncode != 0:
            raise RuntimeError("fixture tool failed:\n" + out + err)
        with open(os.path.join(cls.tmp, "expected.json")) as f:
            cls.expected = json.load(f)
        cls.data = cls.expected["dataDir"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_store_holds_records_audit_rows_edit_and_roles(self):
        store = readers.open_store(self.data, KEY_PART)
        try:
            records = store.records()
            self.assertEqual(len(records), 3)
            by_aw = {r["Water Activity"]: r for r in records.values()}
            self.assertEqual(sorted(by_aw), ["0.412", "0.587", "0.733"])
            self.assertEqual(by_aw["0.412"]["Annotation"], "checked")
            self.assertEqual(by_aw["0.733"]["Annotation"], "third")

            edits = store.edits()
            inserts = [e for e in edits if e["old"] == "--+-New-+--"]
            stored_cells = sum(len(r) for r in records.values())
            self.assertEqual(len(inserts), stored_cells)
            self.assertTrue(all(e["extra"] == "DeviceSN:SN-J" for e in inserts))
            edit = [e for e in edits if e["old"] != "--+-New-+--"]
            self.assertEqual(len(edit), 1)
            self.assertEqual((edit[0]["column"], edit[0]["old"], edit[0]["new"], edit[0]["by"]),
                             ("Annotation", "first", "checked", self.expected["user"]))
            self.assertEqual(edit[0]["timestamp"], self.expected["edit"]["timestamp"])

            self.assertEqual(store.users(), {self.expected["user"]: 1, "journey-other": 0})
        finally:
            store.close()

    def test_backup_is_the_store_at_close(self):
        with open(os.path.join(self.data, "orvath.db"), "rb") as f:
            self.assertEqual(readers.backup_bytes(os.path.join(self.data, ".program_data")), f.read())

    def test_store_refuses_a_wrong_key_and_a_changed_line(self):
        with self.assertRaises(readers.ReadError):
            readers.open_store(self.data, "QUFBQUFBQUFBQUFBQUFBQUFB")
        key = readers.store_key(KEY_PART, os.path.join(self.data, "dbindex.dat"))
        with open(os.path.join(self.data, "orvath.db"), "rb") as f:
            data = bytearray(f.read())
        for at in (3, 32 + 5, len(data) // 2):  # the tag, the first line, a middle line
            damaged = bytearray(data)
            damaged[at] = ord("A") if damaged[at] != ord("A") else ord("B")
            with self.subTest(at=at), self.assertRaises(Exception):
                readers.decrypt_bytes(bytes(damaged), key)

    def test_checkpoint_holds_the_store_files_in_order(self):
        members = readers.checkpoint_members(self.expected["checkpoint"])
        self.assertEqual([n for n, _ in members],
                         ["checkpoint.head", "orvath.db", "dbindex.dat", ".program_data", "zipLog.log",
                          "checkpoint.tag"])
        keys = readers.installation_tag_keys(KEY_PART, os.path.join(self.data, "dbindex.dat"))
        self.assertTrue(readers.checkpoint_tag_verifies(self.expected["checkpoint"], keys))
        self.assertFalse(readers.checkpoint_tag_verifies(self.expected["checkpoint"], [bytes(32)]))
        with open(os.path.join(self.data, "orvath.db"), "rb") as f:
            self.assertEqual(dict(members)["orvath.db"], f.read())
        with open(self.expected["checkpoint"], "rb") as f:
            lines = f.read().split(b"\r\n")
        lines[0] = lines[0][:40] + (b"B" if lines[0][40:41] != b"B" else b"C") + lines[0][41:]
        damaged = os.path.join(self.tmp, "damaged.ovrp")
        with open(damaged, "wb") as f:
            f.write(b"\r\n".join(lines))
        with self.assertRaises(readers.ReadError):
            readers.checkpoint_members(damaged)

    def test_report_text_has_rows_signature_block_and_page_lines(self):
        report = self.expected["report"]
        text = readers.flat(readers.pdf_text(report["path"]))
        for row in report["rows"]:
            for cell in filter(None, row):
                self.assertIn(cell, text)
        self.assertIn("Printed By %s @" % self.expected["user"], text)
        for word in ("Signed", "Date", "Verified"):
            self.assertIn(word, text)
        self.assertIn("page 1 of %d" % report["pages"], text)
        self.assertRegex(text, r"\b[0-9A-F]{32}\b")  # the page code

    def test_event_entry_reaches_the_sink_with_its_fields(self):
        if not self.sink:
            self.skipTest("needs root and no running journal")
        # Only the fixture tool's own entries: other programs may send meanwhile.
        events = self.sink.events(self.fixture_pid)
        self.assertIn((4013, "Configured Users",
                       "User %s Has Run Orvath For the First Time and configured the users" % self.expected["user"],
                       6), events)
        data = [e["ORVATH_EVENT_DATA"] for e in self.sink.entries_of(self.fixture_pid) if "ORVATH_EVENT_DATA" in e]
        self.assertEqual(data, [b"Application\0Data"])


class RunLogCheck(unittest.TestCase):
    """The run logs' error-line check: each kind of error line is caught, and only
    the two expected lines, as they are written, pass."""

    def test_error_lines_are_caught_and_only_the_expected_ones_pass(self):
        import path_steps
        caught = [
            "(orvath4part11:27475): Gtk-CRITICAL **: 06:51:54.187: gtk_widget_set_allocation: assertion "
            "'_gtk_widget_get_visible (widget) || _gtk_widget_is_toplevel (widget)' failed",
            "(orvath4part11:1): Gtk-CRITICAL **: 06:52:14.482: gtk_notebook_get_tab_label: assertion "
            "'GTK_IS_NOTEBOOK (notebook)' failed",
            "(orvath4part11:1): Gtk-WARNING **: 06:52:14.482: Negative content width -2",
            "** (orvath4part11:1): WARNING **: 06:52:06.054: Couldn't connect to accessibility bus",
            "(orvath4part11:1): GLib-GObject-ERROR **: 06:52:06.054: object of type x is not y",
            "./src/common/strconv.cpp(123): assert \"ok\" failed in Convert().",
            "Traceback (most recent call last):",
            "terminate called after throwing an instance of 'std::runtime_error'",
            "Segmentation fault (core dumped)",
            "==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020",
            "==12==ERROR: LeakSanitizer: detected memory leaks",
            "../src/Orvath.cpp:12:3: runtime error: signed integer overflow",
            "2026-12-16 06:52:06::ERROR::editCell::vellkit::VellError::no such column",
            "*****Begin Stack Trace*****",
        ]
        expected = [
            "** (orvath4part11:27475): WARNING **: 06:52:06.054: Couldn't connect to D-Bus system bus, "
            "Could not connect: No such file or directory",
            "(orvath4part11:27475): Gtk-CRITICAL **: 06:52:14.482: gtk_notebook_get_tab_label: assertion "
            "'list != NULL' failed",
        ]
        plain = ["edited record 1 column 11:  -> checked", "Password check refused: Authentication failure"]
        for line in caught:
            self.assertEqual(path_steps.unexpected_error_lines(line), [line])
        self.assertEqual(path_steps.unexpected_error_lines("\n".join(expected + plain)), [])
        self.assertEqual(path_steps.unexpected_error_lines("\n".join(plain + caught[:2] + expected)), caught[:2])


if __name__ == "__main__":
    FIXTURES = sys.argv.pop(1)
    unittest.main(verbosity=2)
