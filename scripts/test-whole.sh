#!/usr/bin/env bash
# Runs every test program once whole, in one process each (CTest runs each test
# suite in a process of its own, which hides tests that only pass beside their
# own suite). A test program runs on one core, so as many run side by side as
# there are cores (JOBS sets how many), each on an X server of its own; each
# program's report is printed when it ends.
# Usage: scripts/test-whole.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
export TZ="${TZ:-UTC}"
jobs="${JOBS:-$(nproc)}"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# The longest programs start first, so that none of them runs alone at the end
# while the others have long finished; the list holds their order from the
# longest down (tests_vellkit_core takes several times any other), and the
# programs it does not name follow in name order.
longest=(tests_vellkit_core tests_vellkit_gui tests_orvath_gui tests_orvath_core tests_programs)
progs=()
for name in "${longest[@]}"; do
  prog="$dir/tests/$name"
  [ -f "$prog" ] && [ -x "$prog" ] && progs+=("$prog")
done
for prog in "$dir"/tests/tests_*; do
  [[ " ${longest[*]} " == *" $(basename "$prog") "* ]] && continue
  [ -f "$prog" ] && [ -x "$prog" ] && progs+=("$prog")
done

# The full log is kept so that a crash can be traced to the test that was
# running; the screen gets everything but the per-test start and pass lines.
report() {
  local i=$1 prog=${progs[$1]} rc took
  read -r rc took < "$logs/$i.rc"
  echo "== $(basename "$prog") (whole, $took s)"
  grep -avE '^\[( RUN      |       OK |----------)\]' "$logs/$i.log" || true
  if [ "$rc" -ne 0 ]; then
    echo "FAILED when run whole: $prog (exit $rc; last test started: $(grep -a '^\[ RUN      \]' "$logs/$i.log" | tail -1 | cut -c14-))"
    return 1
  fi
}

failed=0
started=0
ended=0
declare -A reported=()
while [ "$ended" -lt "${#progs[@]}" ]; do
  while [ "$started" -lt "${#progs[@]}" ] && [ $((started - ended)) -lt "$jobs" ]; do
    i=$started
    # Each program's X server is searched from a number of its own, so that
    # servers started at the same moment do not pick the same one; it does not
    # reset when its last client leaves, which would cut off a program a test
    # starts at that moment.
    ( set +e
      SECONDS=0
      xvfb-run -a -n $((100 + 20 * i)) -s "-screen 0 1280x1024x24 -noreset" "${progs[$i]}" > "$logs/$i.log" 2>&1
      echo "$? $SECONDS" > "$logs/$i.rc.part" && mv "$logs/$i.rc.part" "$logs/$i.rc" ) &
    started=$((started + 1))
  done
  wait -n || true
  for ((i = 0; i < started; i++)); do
    if [ -f "$logs/$i.rc" ] && [ -z "${reported[$i]:-}" ]; then
      reported[$i]=1
      ended=$((ended + 1))
      report "$i" || failed=1
    fi
  done
done
exit "$failed"
