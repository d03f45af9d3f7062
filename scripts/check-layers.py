#!/usr/bin/env python3
"""Fails when a source under src/ includes a header of a folder above its own.

The folders of src/ form layers, listed once here from the ground up: a file may
include headers of its own folder and of the folders below it, never of one above.
A folder that is not listed fails too, so that a new folder is given its place.
Every source and header counts (.h, .hpp, .cpp), and an include of a project
header counts in either form ("..." or <...>). The layers up to the record model
are window-free: their files include no wx header but those of wxBase.

    python3 scripts/check-layers.py [SRC_DIR]
"""
import os
import re
import sys

# From the ground up. "." is the folder src/ itself: the programs' controllers.
LAYERS = [
    "toolkit/util",        # small helpers every layer uses (wxBase only)
    "platform",            # the layers over Linux services
    "toolkit/locale",      # translation, time base, regional formats
    "toolkit/app",         # what a program has once: log, settings, identity, status
    "toolkit/security",    # file cipher, compliance encodings, accounts
    "toolkit/net",         # web requests, proxies, version finder
    "sensorlib",           # the sensor library
    "toolkit/model",       # database base classes
    "toolkit/devaids",     # developer aids
    "toolkit/comm",        # serial links
    "toolkit/output",      # table output without windows
    "model",               # the water-activity record model
    "toolkit/widgets",     # wx helpers, widgets, dialogs, the base frame
    "toolkit/plot",        # the chart
    "toolkit/controller",  # the base controller
    "toolkit/frames",      # frames and choosers over chart and controller
    "toolkit/shell",       # the debug console
    "gui",                 # the programs' windows and dialogs
    ".",                   # the programs' controllers and their application object
    "programs",            # the programs' main functions
]

# Includes that run up and are known. Each is a (file, included header) pair, both
# relative to src/, with the reason; an entry that no longer matches fails, so the
# list only shrinks.
KNOWN_UPWARD = {}

# The layers whose code has no windows: the ground up to the record model.
WINDOW_FREE = set(LAYERS[: LAYERS.index("model") + 1])

# The wx headers of wxBase (strings, files, streams, time, translation, the event
# loop and timers without windows): the only wx headers a window-free layer may
# include. A wxBase header not yet named here is added when it is first used.
WX_BASE = {
    "wx/any.h", "wx/apptrait.h", "wx/arrstr.h", "wx/base64.h", "wx/buffer.h", "wx/chartype.h",
    "wx/cmdline.h", "wx/confbase.h", "wx/config.h", "wx/crt.h", "wx/datetime.h", "wx/datstrm.h",
    "wx/debug.h", "wx/defs.h", "wx/dir.h", "wx/dynlib.h", "wx/encconv.h", "wx/event.h", "wx/evtloop.h",
    "wx/evtloopsrc.h", "wx/ffile.h", "wx/file.h", "wx/fileconf.h", "wx/filefn.h", "wx/filename.h",
    "wx/filesys.h", "wx/fontenc.h", "wx/hashmap.h", "wx/init.h", "wx/intl.h", "wx/list.h", "wx/log.h",
    "wx/longlong.h", "wx/math.h", "wx/mimetype.h", "wx/module.h", "wx/msgout.h", "wx/mstream.h",
    "wx/object.h", "wx/platinfo.h", "wx/process.h", "wx/regex.h", "wx/scopedptr.h", "wx/sharedptr.h",
    "wx/snglinst.h", "wx/sstream.h", "wx/stackwalk.h", "wx/stdpaths.h", "wx/stdstream.h",
    "wx/stopwatch.h", "wx/strconv.h", "wx/stream.h", "wx/string.h", "wx/tarstrm.h", "wx/textfile.h",
    "wx/thread.h", "wx/timer.h", "wx/tokenzr.h", "wx/translation.h", "wx/txtstrm.h", "wx/uri.h",
    "wx/utils.h", "wx/variant.h", "wx/vector.h", "wx/volume.h", "wx/wfstream.h", "wx/wxcrt.h",
    "wx/xlocale.h", "wx/zipstrm.h", "wx/zstream.h",
}

SOURCES = (".h", ".hpp", ".cpp")

# The quote or angle bracket that opens the name, and the name.
INCLUDE = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]')


def folder_of(path):
    folder = os.path.dirname(path)
    return folder if folder else "."


def included_folder(src, source, header, quoted):
    """The folder of src/ the include names, or None outside src/. A quoted name is
    looked for beside the including file first; either form is then looked for
    from src/, which the build puts on the include path."""
    beside = os.path.join(src, folder_of(source), header)
    if quoted and os.path.isfile(beside):
        return folder_of(os.path.relpath(beside, src))
    if os.path.isfile(os.path.join(src, header)):
        return folder_of(header)
    return None  # system headers, generated headers and the build tree


def check(src, layers=LAYERS, known_upward=KNOWN_UPWARD, window_free=None):
    """The faults of the tree under src, one line each; none when it holds."""
    if window_free is None:
        window_free = WINDOW_FREE
    rank = {folder: i for i, folder in enumerate(layers)}
    faults = []
    used_known = set()
    unplaced = set()
    for top, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            source = os.path.relpath(os.path.join(top, name), src)
            own = folder_of(source)
            if own not in rank:
                unplaced.add(own)
                continue
            with open(os.path.join(src, source), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    quoted, header = match.group(1) == '"', match.group(2)
                    if own in window_free and header.startswith("wx/") and header not in WX_BASE:
                        faults.append(f"src/{source}:{number}: {own} includes {header}, a wx window header, "
                                      "in a layer without windows")
                        continue
                    target = included_folder(src, source, header, quoted)
                    if target is None or target == own:
                        continue
                    if target not in rank:
                        unplaced.add(target)
                    elif rank[target] > rank[own]:
                        if (source, header) in known_upward:
                            used_known.add((source, header))
                            continue
                        faults.append(f"src/{source}:{number}: {own} includes {header} of {target}, a layer above it")
    for folder in sorted(unplaced):
        faults.append(f"src/{folder}: this folder has no place in the layers")
    for source, header in sorted(set(known_upward) - used_known):
        faults.append(f"src/{source}: no longer includes {header}: take it off the known upward includes")
    return faults


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    faults = check(os.path.normpath(src))
    for fault in faults:
        print(fault)
    if faults:
        print("layers, from the ground up: " + " < ".join(LAYERS), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
