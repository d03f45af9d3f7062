#!/usr/bin/env bash
# Builds everything and runs every test; windows open on a private X server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export TZ="${TZ:-UTC}"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600
