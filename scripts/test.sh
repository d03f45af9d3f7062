#!/usr/bin/env bash
# Builds everything and runs every test; windows open on private X servers, one
# per test that may run at the same time. CTEST_PARALLEL_LEVEL sets how many run
# at once (default: two per core, since the tests spend more time waiting for
# windows, devices and child processes than computing: on two cores the suite
# takes about half as long with four at once as with two).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export TZ="${TZ:-UTC}"
jobs="${CTEST_PARALLEL_LEVEL:-$((2 * $(nproc)))}"
export ORVATH_XDISPLAYS="$jobs"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
