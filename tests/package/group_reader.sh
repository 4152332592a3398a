#!/usr/bin/env bash
# A member of the collector's group reads the live database: the packaged host runs as one user
# (the unit's User=) with the unit's UMask=, in a state directory and a logs directory made as
# systemd makes them (that user's and group's, the unit's StateDirectoryMode= and
# LogsDirectoryMode=), and creates its database; while it runs, another user who is in the group
# runs calls, report and status on it and reads the log. The group may not write, and a user
# outside the group reads nothing. Throwaway uids and gids that no account uses, through setpriv.
# Usage: group_reader.sh PACKAGE_DIR CAPTURE
# Exits 77 (skipped) when not run as root, or when setpriv cannot change the user here.
set -euo pipefail
source "$(dirname "$0")/common.sh"
deb="$(package_in "$1")"
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null 2>&1; then
  echo "SKIP: two users are needed, which takes root and setpriv (util-linux)"
  exit 77
fi

# Ids that no account or group holds, from 61000 on.
free_ids=()
for id in $(seq 61000 61100); do
  if ! getent passwd "$id" >/dev/null && ! getent group "$id" >/dev/null; then free_ids+=("$id"); fi
  [ ${#free_ids[@]} -lt 4 ] || break
done
collector="${free_ids[0]}" group="${free_ids[1]}" reader="${free_ids[2]}" outsider="${free_ids[3]}"
as_collector=(setpriv --reuid="$collector" --regid="$group" --clear-groups)
as_reader=(setpriv --reuid="$reader" --regid="$reader" --groups="$group")
as_outsider=(setpriv --reuid="$outsider" --regid="$outsider" --clear-groups)
if ! "${as_reader[@]}" true 2>/dev/null; then
  echo "SKIP: setpriv cannot change the user here"
  exit 77
fi

work="$(mktemp -d)"
host_pid=""
cleanup() {
  if [ -n "$host_pid" ]; then kill -TERM "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
chmod 0711 "$work"
dpkg-deb -x "$deb" "$work/root"
centrala="$work/root/usr/bin/centrala"
install -m 0644 "$2" "$work/capture.txt"

# The value of a setting of the unit $1, else an error.
setting() {
  local value
  value="$(sed -n "s/^$2=//p" "$1")"
  [ -n "$value" ] || { fail "$(basename "$1") sets no $2="; return 1; }
  echo "$value"
}

for unit in centrala.service centrala@.service; do
  file="$work/root/usr/lib/systemd/system/$unit"
  umask_value="$(setting "$file" UMask)" || continue
  state_mode="$(setting "$file" StateDirectoryMode)" || continue
  logs_mode="$(setting "$file" LogsDirectoryMode)" || continue
  here="$work/${unit%%.*}"
  mkdir -m 0711 "$here"
  install -d -o "$collector" -g "$group" -m "$state_mode" "$here/state"
  install -d -o "$collector" -g "$group" -m "$logs_mode" "$here/logs"
  db="$here/state/centrala.db"

  (umask "$umask_value" && exec "${as_collector[@]}" "$centrala" run --line "file:$work/capture.txt" \
    --wait-ms 100 --stop-after-idle 60 --workdir "$here/state" --log-file "$here/logs/centrala.log" \
    2>"$here/host.err") &
  host_pid=$!
  # The capture's calls, as root reads them once they are all stored: the same for a second.
  stored=""
  steady=0
  for _ in $(seq 300); do
    now="$("$centrala" calls --db "$db" --csv 2>/dev/null | tail -n +2 || true)"
    if [ -n "$now" ] && [ "$now" = "$stored" ]; then
      steady=$((steady + 1))
      [ "$steady" -lt 10 ] || break
    else
      steady=0
    fi
    stored="$now"
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$stored" ]; then
    fail "$unit: the host stored nothing: $(cat "$here/host.err")"
    continue
  fi

  for file in "$db" "$db-wal" "$db-shm" "$here/logs/centrala.log"; do
    if [ ! -f "$file" ]; then
      fail "$unit: the running host has no $(basename "$file")"
      continue
    fi
    mode="$(stat -c %a "$file")"
    [ "$(stat -c %g "$file")" = "$group" ] && [ $((0$mode & 040)) -ne 0 ] && [ $((0$mode & 027)) -eq 0 ] ||
      fail "$unit: $(basename "$file") is mode $mode, group $(stat -c %g "$file"): the group reads, nobody else does, the group does not write"
  done

  # name | command | what its output holds
  readings=(
    "calls|calls --db $db --csv|${stored%%$'\n'*}"
    "report|report --db $db --by extension|CALLS"
    "status|status --db $db --workdir $here/state|calls stored: "
  )
  for reading in "${readings[@]}"; do
    IFS='|' read -r name command wanted <<<"$reading"
    # shellcheck disable=SC2086  # the command's words
    if ! output="$("${as_reader[@]}" "$centrala" $command 2>&1)"; then
      fail "$unit: the group's member cannot run $name: $output"
    elif [[ "$output" != *"$wanted"* ]]; then
      fail "$unit: $name as the group's member does not show [$wanted]: $output"
    fi
    # shellcheck disable=SC2086
    if refused="$("${as_outsider[@]}" "$centrala" $command 2>&1)"; then
      fail "$unit: a user outside the group ran $name"
    elif [[ "$refused" == *"does not exist"* ]]; then
      fail "$unit: a user outside the group is told that what he may not reach is missing: $refused"
    fi
  done
  read_calls="$("${as_reader[@]}" "$centrala" calls --db "$db" --csv 2>/dev/null | tail -n +2 || true)"
  [ "$read_calls" = "$stored" ] || fail "$unit: the group's member reads other calls than root"
  "${as_reader[@]}" grep -q 'starting: ' "$here/logs/centrala.log" ||
    fail "$unit: the group's member cannot read the log"
  if "${as_reader[@]}" "$centrala" extension set --db "$db" 201 Reception >/dev/null 2>&1; then
    fail "$unit: the group's member wrote to the database"
  fi

  kill -TERM "$host_pid"
  status=0
  wait "$host_pid" || status=$?
  host_pid=""
  [ "$status" -eq 0 ] || fail "$unit: the host ended with $status: $(cat "$here/host.err")"
  [ "$failures" -ne 0 ] ||
    echo "$unit: UMask=$umask_value StateDirectoryMode=$state_mode LogsDirectoryMode=$logs_mode: the group read $(wc -l <<<"$stored") calls, the report, the status and the log"
done
[ "$failures" -eq 0 ]
