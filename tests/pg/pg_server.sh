#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests, reachable only through a Unix socket of its own:
#   pg_server.sh start DIR  makes a fresh cluster, starts it and returns once it takes connections;
#       DIR/uri is the libpq URI of the role centrala (trusted), DIR/uri_password that of the role
#       centrala_pw (scram-sha-256), whose password is only in DIR/pgpass (mode 0600, for PGPASSFILE)
#   pg_server.sh stop DIR   ends that server (a fast shutdown) and removes DIR; also after a start
#       that failed half-way, and when nothing was started
# The server never listens on TCP (listen_addresses is empty); the port only names the socket file,
# so it cannot meet the machine's own clusters. initdb and the server refuse to run as root: under
# root they run as nobody, and their directory belongs to nobody. fsync stays on, as in production.
set -euo pipefail

readonly port=55439          # names DIR/.s.PGSQL.55439; nothing listens on it
readonly server_user=nobody  # who runs the server when we are root

# Only our own arguments choose the server: nothing from the caller's environment.
unset PGHOST PGHOSTADDR PGPORT PGDATA PGUSER PGDATABASE PGPASSWORD PGPASSFILE PGSERVICE \
  PGSERVICEFILE PGOPTIONS PGSSLMODE PGTARGETSESSIONATTRS PGCONNECT_TIMEOUT

usage() {
  echo "usage: pg_server.sh start|stop DIR" >&2
  exit 64
}
[ $# -eq 2 ] || usage
command=$1
dir=$2
case "$dir" in
/*) ;;
*) dir="$PWD/$dir" ;;
esac

# The server's programs: pg_config's when it names a server, else the newest installed one.
find_bindir() {
  local candidate
  if command -v pg_config >/dev/null 2>&1; then
    candidate=$(pg_config --bindir 2>/dev/null || true)
    if [ -n "$candidate" ] && [ -x "$candidate/initdb" ] && [ -x "$candidate/pg_ctl" ]; then
      echo "$candidate"
      return
    fi
  fi
  for candidate in $(printf '%s\n' /usr/lib/postgresql/*/bin | sort -t/ -k4,4nr); do
    if [ -x "$candidate/initdb" ] && [ -x "$candidate/pg_ctl" ]; then
      echo "$candidate"
      return
    fi
  done
  echo "no PostgreSQL server found (initdb, pg_ctl): install postgresql (scripts/setup.sh)" >&2
  exit 69
}

# as_server COMMAND...: runs COMMAND as the server's user (ourselves unless we are root).
if [ "$(id -u)" -eq 0 ]; then
  server_group=$(id -gn "$server_user")
  as_server() {
    setpriv --reuid="$server_user" --regid="$server_group" --clear-groups -- "$@"
  }
else
  as_server() { "$@"; }
fi

# The directory that holds the cluster and the socket: DIR itself, unless the server's user cannot
# reach it (a clone under a private home) or the socket's path would be too long for a Unix socket
# (107 bytes); then a fresh directory under /tmp, named in DIR/server_dir.
server_dir_of() {
  if [ -f "$dir/server_dir" ]; then cat "$dir/server_dir"; else echo "$dir"; fi
}

# The postmaster of DATA, if it runs: its pid from postmaster.pid, checked against /proc so that
# a pid used since by another process is never taken for it.
postmaster_of() {
  local data=$1 pid
  [ -f "$data/postmaster.pid" ] || return 1
  pid=$(head -n 1 "$data/postmaster.pid" 2>/dev/null || true)
  case "$pid" in '' | *[!0-9]*) return 1 ;; esac
  [ "$(readlink "/proc/$pid/cwd" 2>/dev/null || true)" = "$data" ] || return 1
  echo "$pid"
}

stop_server() {
  local server data pid tries bindir
  [ -d "$dir" ] || return 0
  server=$(server_dir_of)
  data="$server/data"
  if pid=$(postmaster_of "$data"); then
    bindir=$(find_bindir)
    if ! (cd "$server" && as_server "$bindir/pg_ctl" stop -D "$data" -m fast -w -t 30 >/dev/null); then
      echo "pg_ctl did not stop the server $pid; ending it with SIGQUIT" >&2
      kill -QUIT "$pid" 2>/dev/null || true
      tries=0
      while postmaster_of "$data" >/dev/null && [ "$tries" -lt 100 ]; do
        tries=$((tries + 1))
        sleep 0.1
      done
      if postmaster_of "$data" >/dev/null; then
        kill -KILL "$pid" 2>/dev/null || true
      fi
    fi
  fi
  if [ "$server" != "$dir" ]; then
    case "$server" in /tmp/centrala-pg.*) rm -rf "$server" ;; esac
  fi
  rm -rf "$dir"
}

start_server() {
  local bindir server data password
  bindir=$(find_bindir)
  stop_server  # what an earlier run left behind, killed or not
  mkdir -p "$dir"
  chmod 0700 "$dir"

  server=$dir
  if [ "${#dir}" -gt 90 ] ||
    { [ "$(id -u)" -eq 0 ] && ! as_server test -x "$(dirname "$dir")" 2>/dev/null; }; then
    server=$(mktemp -d /tmp/centrala-pg.XXXXXXXX)
    echo "$server" >"$dir/server_dir"
  fi
  if [ "$(id -u)" -eq 0 ]; then
    chown "$server_user:$server_group" "$server"
  fi
  data="$server/data"

  # A failed start leaves its log for the caller, and no server: the cleanup removes the rest.
  trap 'echo "the PostgreSQL server did not start; its log:" >&2; cat "$server/server.log" >&2 2>/dev/null || true; stop_server_keep_log' ERR

  (cd "$server" && as_server "$bindir/initdb" -D "$data" -U postgres -A trust -E UTF8 --locale=C \
    --no-sync --no-instructions >"$server/initdb.log" 2>&1) ||
    { cat "$server/initdb.log" >&2; false; }

  cat >>"$data/postgresql.conf" <<EOF

# A throwaway server for the tests: a Unix socket only, in its own directory.
listen_addresses = ''
unix_socket_directories = '$server'
port = $port
fsync = on
synchronous_commit = on
shared_buffers = 8MB
max_connections = 40
password_encryption = 'scram-sha-256'
EOF
  cat >"$data/pg_hba.conf" <<EOF
# TYPE  DATABASE  USER         METHOD
local   all       centrala_pw  scram-sha-256
local   all       all          trust
EOF

  (cd "$server" && as_server "$bindir/pg_ctl" start -D "$data" -l "$server/server.log" -w -t 60 >/dev/null)

  password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  # The password goes through standard input, never a command line that ps would show.
  printf '%s\n' \
    "CREATE ROLE centrala LOGIN;" \
    "CREATE DATABASE centrala OWNER centrala;" \
    "CREATE ROLE centrala_pw LOGIN PASSWORD '$password';" \
    "GRANT ALL ON DATABASE centrala TO centrala_pw;" |
    "$bindir/psql" -X -q -v ON_ERROR_STOP=1 -h "$server" -p "$port" -U postgres -d postgres >/dev/null

  (umask 077 && printf '*:*:*:centrala_pw:%s\n' "$password" >"$dir/pgpass")
  echo "postgresql://centrala@/centrala?host=$server&port=$port" >"$dir/uri"
  echo "postgresql://centrala_pw@/centrala?host=$server&port=$port" >"$dir/uri_password"
  trap - ERR
  echo "PostgreSQL $(postmaster_of "$data") taking connections at $(cat "$dir/uri")"
}

# After a failed start: the server ended, the directories left for the cleanup and the log read.
stop_server_keep_log() {
  local data pid
  data="$(server_dir_of)/data"
  if pid=$(postmaster_of "$data"); then
    kill -QUIT "$pid" 2>/dev/null || true
  fi
}

case "$command" in
start) start_server ;;
stop) stop_server ;;
*) usage ;;
esac
