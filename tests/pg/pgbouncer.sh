#!/usr/bin/env bash
# A real PgBouncer in transaction pooling in front of a throwaway server of pg_server.sh, reachable
# through a Unix socket of its own and, if asked, a TCP port on loopback:
#   pgbouncer.sh start DIR PGDIR [POOL [CLIENTS [PORT]]]  starts a pooler for the server that
#       pg_server.sh started in PGDIR and returns once a query passes through it; DIR/uri and
#       DIR/uri_password are the URIs of the roles centrala and centrala_pw through it, as
#       PGDIR/uri and PGDIR/uri_password are directly. Every database of the server is reached by
#       its name. POOL: server connections per database and role (default 4); CLIENTS: clients it
#       takes at once (default 100); PORT: it listens on 127.0.0.1:PORT too, with SO_REUSEPORT, and
#       DIR/uri and DIR/uri_password name that port. Poolers started so with one PORT, each in a
#       DIR of its own, share it: the kernel hands each new connection to one of them, so together
#       they get past the one thread a pooler runs on, and hold the sum of their POOLs.
#   pgbouncer.sh stop DIR  ends that pooler and removes DIR; also after a start that failed
#       half-way, and when nothing was started
# The pooler's own authentication mirrors the server's: centrala is trusted on the socket and on
# loopback (which every local user reaches: the server is a throwaway one), centrala_pw gives its
# password (scram-sha-256), which the pooler's auth file in its directory (mode 0600) holds to log
# in to the server with. Without PORT the pooler never listens on TCP; the port only names the
# socket file. PgBouncer refuses to run as root: under root it runs as nobody, in a directory of
# nobody's.
set -euo pipefail

socket_port=56439            # names .s.PGSQL.56439 in the pooler's directory, unless PORT is given
readonly server_port=55439   # pg_server.sh's
readonly server_user=nobody  # who runs the pooler when we are root

unset PGHOST PGHOSTADDR PGPORT PGUSER PGDATABASE PGPASSWORD PGPASSFILE PGSERVICE PGSERVICEFILE \
  PGOPTIONS PGSSLMODE PGTARGETSESSIONATTRS PGCONNECT_TIMEOUT

usage() {
  echo "usage: pgbouncer.sh start DIR PGDIR [POOL [CLIENTS [PORT]]] | stop DIR" >&2
  exit 64
}
[ $# -ge 2 ] || usage
command=$1
dir=$2
case "$dir" in
/*) ;;
*) dir="$PWD/$dir" ;;
esac

if [ "$(id -u)" -eq 0 ]; then
  server_group=$(id -gn "$server_user")
  as_server() { setpriv --reuid="$server_user" --regid="$server_group" --clear-groups -- "$@"; }
else
  as_server() { "$@"; }
fi

# The directory of the pooler's files and socket: DIR, unless its user cannot reach it or the
# socket's path would be too long; then a fresh one under /tmp, named in DIR/bouncer_dir.
bouncer_dir_of() {
  if [ -f "$dir/bouncer_dir" ]; then cat "$dir/bouncer_dir"; else echo "$dir"; fi
}

# The pooler of DIR, if it runs: its pid from the pid file, checked against /proc so that a pid
# used since by another process is never taken for it.
pooler_of() {
  local bouncer=$1 pid
  [ -f "$bouncer/pgbouncer.pid" ] || return 1
  pid=$(head -n 1 "$bouncer/pgbouncer.pid" 2>/dev/null || true)
  case "$pid" in '' | *[!0-9]*) return 1 ;; esac
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$bouncer/pgbouncer.ini" || return 1
  echo "$pid"
}

stop_pooler() {
  local bouncer pid tries
  [ -d "$dir" ] || return 0
  bouncer=$(bouncer_dir_of)
  if pid=$(pooler_of "$bouncer"); then
    kill -TERM "$pid" 2>/dev/null || true  # immediate shutdown: the clients' connections close
    tries=0
    while pooler_of "$bouncer" >/dev/null && [ "$tries" -lt 100 ]; do
      tries=$((tries + 1))
      sleep 0.1
    done
    if pooler_of "$bouncer" >/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  if [ "$bouncer" != "$dir" ]; then
    case "$bouncer" in /tmp/centrala-pgbouncer.*) rm -rf "$bouncer" ;; esac
  fi
  rm -rf "$dir"
}

start_pooler() {
  local pgdir=$1 pool=${2:-4} clients=${3:-100} tcp_port=${4:-} server bouncer password tries
  local listen_addr='' so_reuseport=0 address
  case "$tcp_port" in
  '') ;;
  *[!0-9]*) usage ;;
  *)
    # The socket file takes the port's name too: PgBouncer names it after listen_port.
    socket_port=$tcp_port
    listen_addr=127.0.0.1
    so_reuseport=1
    ;;
  esac
  case "$pgdir" in /*) ;; *) pgdir="$PWD/$pgdir" ;; esac
  command -v pgbouncer >/dev/null 2>&1 || [ -x /usr/sbin/pgbouncer ] ||
    { echo "no pgbouncer found: install pgbouncer (scripts/setup.sh)" >&2; exit 69; }
  local program
  program=$(command -v pgbouncer || echo /usr/sbin/pgbouncer)
  [ -f "$pgdir/uri" ] || { echo "no server of pg_server.sh in $pgdir" >&2; exit 66; }
  if [ -f "$pgdir/server_dir" ]; then server=$(cat "$pgdir/server_dir"); else server=$pgdir; fi
  password=$(cut -d: -f5- "$pgdir/pgpass")

  stop_pooler
  mkdir -p "$dir"
  chmod 0700 "$dir"
  bouncer=$dir
  if [ "${#dir}" -gt 90 ] ||
    { [ "$(id -u)" -eq 0 ] && ! as_server test -x "$(dirname "$dir")" 2>/dev/null; }; then
    bouncer=$(mktemp -d /tmp/centrala-pgbouncer.XXXXXXXX)
    echo "$bouncer" >"$dir/bouncer_dir"
  fi
  trap 'echo "PgBouncer did not start; its log:" >&2; cat "$bouncer/pgbouncer.log" >&2 2>/dev/null || true' ERR

  (umask 077 && printf '"centrala" ""\n"centrala_pw" "%s"\n' "$password" >"$bouncer/userlist.txt")
  cat >"$bouncer/hba.conf" <<EOF
# TYPE  DATABASE  USER         [ADDRESS]     METHOD
local   all       centrala_pw  scram-sha-256
local   all       all          trust
host    all       centrala_pw  127.0.0.1/32  scram-sha-256
host    all       all          127.0.0.1/32  trust
EOF
  cat >"$bouncer/pgbouncer.ini" <<EOF
; A throwaway pooler for the tests: a Unix socket in its own directory, and loopback if asked.
[databases]
* = host=$server port=$server_port

[pgbouncer]
listen_addr = $listen_addr
listen_port = $socket_port
so_reuseport = $so_reuseport
unix_socket_dir = $bouncer
unix_socket_mode = 0700
auth_type = hba
auth_hba_file = $bouncer/hba.conf
auth_file = $bouncer/userlist.txt
pool_mode = transaction
default_pool_size = $pool
max_client_conn = $clients
server_idle_timeout = 10
logfile = $bouncer/pgbouncer.log
pidfile = $bouncer/pgbouncer.pid
EOF
  if [ "$(id -u)" -eq 0 ]; then chown -R "$server_user:$server_group" "$bouncer"; fi
  # Two descriptors for each client and server connection, and some to spare.
  ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
  as_server "$program" -d -q "$bouncer/pgbouncer.ini"

  # Ready once a query passes through it to the server: through its own socket, since another
  # pooler on the same TCP port may take a connection there.
  tries=0
  until psql -X -q -t -A -h "$bouncer" -p "$socket_port" -U centrala -d centrala -c 'SELECT 1' >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -ge 100 ]; then false; fi
    sleep 0.1
  done
  # A port some other program holds costs PgBouncer only a warning, and the hosts would reach that
  # program instead.
  if [ -n "$listen_addr" ]; then grep -qF "listening on $listen_addr:$socket_port" "$bouncer/pgbouncer.log"; fi
  address="/centrala?host=$bouncer&port=$socket_port"
  if [ -n "$listen_addr" ]; then address="$listen_addr:$socket_port/centrala"; fi
  echo "postgresql://centrala@$address" >"$dir/uri"
  echo "postgresql://centrala_pw@$address" >"$dir/uri_password"
  trap - ERR
  echo "PgBouncer $(pooler_of "$bouncer") pooling $pool server connections at $(cat "$dir/uri")"
}

case "$command" in
start)
  [ $# -ge 3 ] && [ $# -le 6 ] || usage
  start_pooler "$3" "${4:-}" "${5:-}" "${6:-}"
  ;;
stop)
  [ $# -eq 2 ] || usage
  stop_pooler
  ;;
*) usage ;;
esac
