#!/usr/bin/env bash
# Runs every test program once whole, in one process each (CTest starts every test
# in a process of its own, which hides tests that only pass alone).
# Usage: scripts/test-whole.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
export TZ="${TZ:-UTC}"
failed=0
for prog in "$dir"/tests/tests_*; do
  [ -f "$prog" ] && [ -x "$prog" ] || continue
  echo "== $(basename "$prog") (whole)"
  if ! xvfb-run -a -s "-screen 0 1280x1024x24" "$prog" --gtest_brief=1; then
    echo "FAILED when run whole: $prog"
    failed=1
  fi
done
exit "$failed"
