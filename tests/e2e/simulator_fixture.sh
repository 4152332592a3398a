#!/bin/sh
# A simulator that outlives one CTest case, for the cases that share it:
#   simulator_fixture.sh start DIR SIMULATOR ARGS...  starts it on a free loopback port, with its
#       truth file DIR/truth.csv; returns once it listens, its address in DIR/address, pid in DIR/pid
#   simulator_fixture.sh stop DIR                    ends that one process (SIGTERM) if still there
set -eu
command=$1
dir=$2
shift 2

# Running, and not a zombie waiting for a parent that does not reap it.
alive() {
  kill -0 "$1" 2>/dev/null || return 1
  [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)" != Z ]
}

case "$command" in
start)
  rm -rf "$dir"
  mkdir -p "$dir"
  "$@" --listen tcp:127.0.0.1:0 --truth "$dir/truth.csv" </dev/null >"$dir/ready" 2>"$dir/sim.log" &
  echo $! >"$dir/pid"
  tries=0
  until grep -q '^listening tcp:' "$dir/ready"; do
    if ! alive "$(cat "$dir/pid")" || [ "$tries" -ge 300 ]; then
      echo "the simulator did not start:" >&2
      cat "$dir/sim.log" >&2
      kill -TERM "$(cat "$dir/pid")" 2>/dev/null || true
      exit 1
    fi
    tries=$((tries + 1))
    sleep 0.1
  done
  sed -n 's/^listening //p' "$dir/ready" >"$dir/address"
  echo "simulator $(cat "$dir/pid") listening on $(cat "$dir/address")"
  ;;
stop)
  [ -f "$dir/pid" ] || exit 0
  pid=$(cat "$dir/pid")
  alive "$pid" || exit 0
  kill -TERM "$pid" 2>/dev/null || exit 0
  tries=0
  while alive "$pid" && [ "$tries" -lt 100 ]; do
    tries=$((tries + 1))
    sleep 0.1
  done
  if alive "$pid"; then
    kill -KILL "$pid"
    echo "the simulator did not end on SIGTERM" >&2
    exit 1
  fi
  ;;
*)
  echo "usage: simulator_fixture.sh start|stop DIR [SIMULATOR ARGS...]" >&2
  exit 64
  ;;
esac
