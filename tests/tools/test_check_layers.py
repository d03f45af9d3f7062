"""The layer check on small trees of its own: python3 -m unittest discover -s tests/tools"""
import importlib.util
import os
import shutil
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check-layers.py")
spec = importlib.util.spec_from_file_location("check_layers", SCRIPT)
check_layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_layers)

LAYERS = ["low", "mid", "."]


def tree(files):
    """A folder holding `files` (path -> text); the caller removes it."""
    root = tempfile.mkdtemp(prefix="layers-")
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    return root


class CheckLayers(unittest.TestCase):
    def faults(self, files, known=None):
        root = tree(files)
        self.addCleanup(shutil.rmtree, root)
        return check_layers.check(root, LAYERS, known or {}, {"low"})

    def test_includes_downward_or_beside_hold(self):
        cases = [
            ("down a layer", {"mid/M.cpp": '#include "low/L.h"\n', "low/L.h": ""}),
            ("same folder by path", {"mid/M.cpp": '#include "mid/M.h"\n', "mid/M.h": ""}),
            ("same folder by bare name", {"low/L.cpp": '#include "L.h"\n', "low/L.h": ""}),
            ("top includes a lower folder", {"Top.cpp": '#include "mid/M.h"\n', "mid/M.h": ""}),
            ("generated header outside the tree", {"low/L.cpp": '#include "Generated.h"\n'}),
            ("system header", {"low/L.cpp": "#include <vector>\n"}),
            ("own header in angle brackets, down a layer", {"mid/M.cpp": "#include <low/L.h>\n", "low/L.h": ""}),
            ("angle brackets are not looked for beside", {"low/L.cpp": "#include <M.h>\n", "mid/M.h": ""}),
            ("wxBase header in a window-free layer", {"low/L.cpp": "#include <wx/string.h>\n"}),
            ("wx window header in a layer with windows", {"mid/M.cpp": "#include <wx/grid.h>\n"}),
        ]
        for what, files in cases:
            with self.subTest(what):
                self.assertEqual(self.faults(files), [])

    def test_includes_that_run_up_fail_with_file_and_line(self):
        cases = [
            ("one layer up", {"low/L.cpp": '\n#include "mid/M.h"\n', "mid/M.h": ""},
             "low/L.cpp:2: low includes mid/M.h of mid"),
            ("bare name of the top folder", {"mid/M.h": '#include "Top.h"\n', "Top.h": ""},
             "mid/M.h:1: mid includes Top.h of ."),
            ("indented directive", {"low/L.h": '  #  include "mid/M.h"\n', "mid/M.h": ""},
             "low/L.h:1: low includes mid/M.h of mid"),
            ("own header in angle brackets", {"low/L.cpp": "#include <mid/M.h>\n", "mid/M.h": ""},
             "low/L.cpp:1: low includes mid/M.h of mid"),
            ("a .hpp file that includes up", {"low/L.hpp": '#include "mid/M.h"\n', "mid/M.h": ""},
             "low/L.hpp:1: low includes mid/M.h of mid"),
            ("a .hpp header above", {"low/L.cpp": "#include <mid/M.hpp>\n", "mid/M.hpp": ""},
             "low/L.cpp:1: low includes mid/M.hpp of mid"),
            ("wx window header in a window-free layer", {"low/L.cpp": "\n\n#include <wx/grid.h>\n"},
             "low/L.cpp:3: low includes wx/grid.h, a wx window header, in a layer without windows"),
            ("wx window header quoted", {"low/L.h": '#include "wx/window.h"\n'},
             "low/L.h:1: low includes wx/window.h, a wx window header"),
        ]
        for what, files, expected in cases:
            with self.subTest(what):
                faults = self.faults(files)
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(expected, faults[0])

    def test_a_folder_without_a_place_fails_once(self):
        faults = self.faults({"new/A.cpp": '#include "low/L.h"\n', "new/B.cpp": "", "low/L.h": "",
                              "low/L.cpp": '#include "new/A.h"\n', "new/A.h": ""})
        self.assertEqual(faults, ["src/new: this folder has no place in the layers"])

    def test_known_upward_includes_pass_and_stale_ones_fail(self):
        files = {"low/L.cpp": '#include "mid/M.h"\n', "mid/M.h": ""}
        self.assertEqual(self.faults(files, {("low/L.cpp", "mid/M.h"): "why"}), [])
        stale = self.faults({"low/L.cpp": ""}, {("low/L.cpp", "mid/M.h"): "why"})
        self.assertEqual(len(stale), 1, stale)
        self.assertIn("no longer includes mid/M.h", stale[0])

    def test_the_record_model_is_window_free(self):
        self.assertIn("model", check_layers.WINDOW_FREE)
        self.assertNotIn("toolkit/widgets", check_layers.WINDOW_FREE)

    def test_the_project_tree_holds(self):
        src = os.path.join(HERE, "..", "..", "src")
        self.assertEqual(check_layers.check(os.path.normpath(src)), [])


if __name__ == "__main__":
    unittest.main()
