#!/usr/bin/env bash
# X servers for the window tests, so that they run side by side, each test on a
# display no other test uses at the same time.
#
#   xdisplays.sh start DIR [N] starts N servers (Xvfb, 1280x1024, 24 bits; by
#                              default $ORVATH_XDISPLAYS, else one per core this
#                              process may use) whose numbers, process ids and
#                              cookie are kept in DIR
#   xdisplays.sh stop DIR      stops them
#   xdisplays.sh restart DIR/serverI
#                              starts server I afresh in place of the one running
#                              (for the holder of its lock: a test that failed on it)
#   xdisplays.sh run DIR CMD…  runs CMD on a free server of DIR, holding it until
#                              CMD ends; with none started (or all gone) CMD gets a
#                              server of its own for its run
#
# Starting a server costs about a second, which is why the tests share a few
# started once rather than one each; the tests start through xdisplay-run, which
# does what "run" does without a process per step. The servers do not reset when
# their last client leaves: a reset (a new screen and keyboard map) costs the
# server more than a short test, and the windows, grabs and selections of a
# client that left are gone without one. Servers answer only clients holding the
# cookie in DIR's authority file and listen on no network port. Listing the
# tests needs no display: "run" starts the command as is for --gtest_list_tests.
set -u

# Starts one server; prints its display number, or fails with the server's log.
# The server loads every cookie in its authority file whatever display it names.
start_server() {
  local auth=$1 log=$2 numberfile=$3 pidfile=$4
  : > "$numberfile"
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -extension GLX -auth "$auth" \
    < /dev/null 3> "$numberfile" > "$log" 2>&1 &
  local pid=$!
  echo "$pid" > "$pidfile"
  # The number is written once the server accepts connections.
  for _ in $(seq 1 1000); do
    [ -s "$numberfile" ] && break
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.01
  done
  local number
  number=$(tr -dc '0-9' < "$numberfile")
  if [ -z "$number" ]; then
    echo "xdisplays: Xvfb did not start:" >&2
    cat "$log" >&2
    kill "$pid" 2> /dev/null
    return 1
  fi
  xauth -q -f "$auth" add ":$number" MIT-MAGIC-COOKIE-1 "$(cat "${auth}.cookie")" 2> /dev/null || return 1
  echo "$number"
}

new_authority() {
  local auth=$1
  ( umask 077; mcookie > "${auth}.cookie" ) || return 1
  xauth -q -f "$auth" add ":0" MIT-MAGIC-COOKIE-1 "$(cat "${auth}.cookie")" 2> /dev/null
}

stop_all() {
  local dir=$1 pidfile
  for pidfile in "$dir"/server*.pid; do
    [ -f "$pidfile" ] || continue
    kill "$(cat "$pidfile")" 2> /dev/null
    rm -f "$pidfile"
  done
}

alive() {
  local pidfile=$1
  [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2> /dev/null
}

case "${1:-}" in
  start)
    dir=$2 count=${3:-${ORVATH_XDISPLAYS:-$(nproc)}}
    mkdir -p "$dir" && chmod 700 "$dir" || exit 2
    stop_all "$dir"
    rm -f "$dir"/server* "$dir"/Xauthority*
    new_authority "$dir/Xauthority" || exit 2
    failed=0
    for i in $(seq 0 $((count - 1))); do
      start_server "$dir/Xauthority" "$dir/server$i.log" "$dir/server$i.display" "$dir/server$i.pid" \
        > /dev/null &
    done
    wait || failed=1
    for i in $(seq 0 $((count - 1))); do
      alive "$dir/server$i.pid" && [ -s "$dir/server$i.display" ] || failed=1
    done
    exit "$failed"
    ;;
  stop)
    stop_all "$2"
    exit 0
    ;;
  restart)
    server=$2
    if [ -f "$server.pid" ]; then
      old=$(cat "$server.pid")
      kill "$old" 2> /dev/null
      for _ in $(seq 1 500); do
        kill -0 "$old" 2> /dev/null || break
        sleep 0.01
      done
    fi
    start_server "$(dirname "$server")/Xauthority" "$server.log" "$server.display" "$server.pid" > /dev/null
    exit
    ;;
  run)
    dir=$2
    shift 2
    ;;
  *)
    echo "usage: xdisplays.sh start DIR [N] | stop DIR | restart DIR/serverI | run DIR COMMAND..." >&2
    exit 2
    ;;
esac

case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac
command -v Xvfb > /dev/null || exec "$@"

# A free server of the pool: the first one whose lock this run can take.
for _ in $(seq 1 3000); do
  found= running=0
  for pidfile in "$dir"/server*.pid; do
    alive "$pidfile" || continue
    running=1
    lock="${pidfile%.pid}.lock"
    exec {held}> "$lock" || continue
    if flock -n "$held"; then
      found="${pidfile%.pid}"
      break
    fi
    exec {held}>&-
  done
  [ -n "$found" ] && break
  # None started (or none left): a server of this run's own.
  [ "$running" = 1 ] || break
  sleep 0.02
done

if [ -n "$found" ]; then
  number=$(tr -dc '0-9' < "$found.display")
  DISPLAY=":$number" XAUTHORITY="$dir/Xauthority" "$@"
  exit $?
fi

own=$(mktemp -d "${TMPDIR:-/tmp}/xdisplay.XXXXXX") || exit 2
trap 'kill "$(cat "$own/server.pid" 2> /dev/null)" 2> /dev/null; rm -rf "$own"' EXIT
new_authority "$own/Xauthority" || exit 2
number=$(start_server "$own/Xauthority" "$own/server.log" "$own/server.display" "$own/server.pid") || exit 2
DISPLAY=":$number" XAUTHORITY="$own/Xauthority" "$@"
