#!/usr/bin/env bash
# Runs every test program once whole, in one process each (CTest starts every test
# in a process of its own, which hides tests that only pass alone).
# Usage: scripts/test-whole.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
export TZ="${TZ:-UTC}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=0
for prog in "$dir"/tests/tests_*; do
  [ -f "$prog" ] && [ -x "$prog" ] || continue
  echo "== $(basename "$prog") (whole)"
  # The full log is kept so that a crash can be traced to the test that was
  # running; the screen gets everything but the per-test start and pass lines.
  set +e
  xvfb-run -a -s "-screen 0 1280x1024x24" "$prog" 2>&1 | tee "$log" | grep -avE '^\[( RUN      |       OK |----------)\]'
  rc=${PIPESTATUS[0]}
  set -e
  if [ "$rc" -ne 0 ]; then
    echo "FAILED when run whole: $prog (exit $rc; last test started: $(grep -a '^\[ RUN      \]' "$log" | tail -1 | cut -c14-))"
    failed=1
  fi
done
exit "$failed"
