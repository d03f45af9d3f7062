#!/usr/bin/env python3
"""Fails when a source under src/ includes a header of a folder above its own.

The folders of src/ form layers, listed once here from the ground up: a file may
include headers of its own folder and of the folders below it, never of one above.
A folder that is not listed fails too, so that a new folder is given its place.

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

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    folder = os.path.dirname(path)
    return folder if folder else "."


def included_folder(src, source, header):
    """The folder of src/ the quoted include names, or None outside src/."""
    beside = os.path.join(src, folder_of(source), header)
    if os.path.isfile(beside):
        return folder_of(os.path.relpath(beside, src))
    if os.path.isfile(os.path.join(src, header)):
        return folder_of(header)
    return None  # generated headers and the build tree


def check(src, layers=LAYERS, known_upward=KNOWN_UPWARD):
    """The faults of the tree under src, one line each; none when it holds."""
    rank = {folder: i for i, folder in enumerate(layers)}
    faults = []
    used_known = set()
    unplaced = set()
    for top, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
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
                    header = match.group(1)
                    target = included_folder(src, source, header)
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
