#!/usr/bin/env bash
# Builds everything and starts the compliance edition with any arguments given.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec ./build/orvath4part11 "$@"
