#!/usr/bin/env bash
# The demonstration: build, start the exchange simulator on a free loopback port with a few hundred
# generated calls, collect them with centrala until the line is idle, show what was stored, then
# queue a category change and carry it out in command mode. Everything lives in a temporary
# directory that is removed at the end.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake --preset default
source scripts/jobs.sh
cmake --build --preset default -j "$(jobs 4)"

build="$root/build/default"
centrala="$build/app/centrala"
sim="$build/simulator/centrala-sim"

demo="$(mktemp -d "${TMPDIR:-/tmp}/centrala-demo.XXXXXX")"
sim_pid=""
cleanup() {
  if [[ -n "$sim_pid" ]] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$demo"
}
trap cleanup EXIT

# Starts the simulator with the given options and sets $line from the one line it prints.
start_sim() {
  exec {sim_out}< <(exec "$sim" --listen tcp:127.0.0.1:0 "$@" 2>>"$demo/sim.log")
  sim_pid=$!
  local ready=""
  if ! read -r -t 20 ready <&"$sim_out" || [[ "$ready" != listening\ tcp:* ]]; then
    echo "demo: the simulator did not start; its log:" >&2
    cat "$demo/sim.log" >&2
    exit 1
  fi
  line="${ready#listening }"
}

stop_sim() {
  kill -TERM "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
}

echo "== collecting 300 generated calls from the simulator"
start_sim --generate 300 --seed 1 --rate 200 --truth "$demo/truth.csv"
"$centrala" run --line "$line" --workdir "$demo/site" --wait-ms 200 --stop-after-idle 3 2>"$demo/run.log"
stop_sim
grep -E "starting:|stopped:" "$demo/run.log" | cut -d' ' -f3-

echo
echo "== centrala calls (the first 15)"
"$centrala" calls --db "$demo/site/centrala.db" | sed -n 1,16p

echo
echo "== centrala status"
"$centrala" status --db "$demo/site/centrala.db" --workdir "$demo/site"

echo
echo "== departments, and a tariff that changes halfway through the calls"
db="$demo/site/centrala.db"
mapfile -t extensions < <("$centrala" report --db "$db" --by extension --csv | sed -n 2,4p | cut -d, -f1)
"$centrala" extension set --db "$db" "${extensions[0]}" Reception --department Front
"$centrala" extension set --db "$db" "${extensions[1]}" Desk --department Front
"$centrala" extension set --db "$db" "${extensions[2]}" Accounts --department Finance
first="$("$centrala" calls --db "$db" --csv | sed -n 2p | cut -d, -f1)"
middle="$("$centrala" calls --db "$db" --csv | sed -n 150p | cut -d, -f1)"
"$centrala" tariff add --db "$db" --from "$first" --price-per-pulse 0.10 --currency EUR
"$centrala" tariff add --db "$db" --from "$middle" --price-per-pulse 0.12 --currency EUR
"$centrala" tariff list --db "$db"
echo
"$centrala" report --db "$db" --by department

echo
echo "== a category change in command mode"
# A made-up sign-on text for the demonstration, readable by its owner only.
(umask 077 && printf 'DEMOX;\n' >"$demo/signon")
"$centrala" request add --db "$demo/site/centrala.db" --dir 201 --cat 5
start_sim --signon-file "$demo/signon"
"$centrala" run --mode commands --line "$line" --workdir "$demo/site" --signon-file "$demo/signon" \
  --wait-ms 200 --answer-timeout 5 --retry-limit 2 --stop-after-idle 3 2>"$demo/commands.log"
stop_sim
grep -E "starting:|stopped:" "$demo/commands.log" | cut -d' ' -f3-

echo
echo "== centrala requests"
"$centrala" requests --db "$demo/site/centrala.db"

echo
echo "== what the simulator sent, by outcome (its truth file), against the run's closing line"
tail -n +2 "$demo/truth.csv" | awk -F, '{count[$NF]++} END {for (o in count) printf "  %-13s %d\n", o, count[o]}' |
  sort
grep -E "stopped:" "$demo/run.log" | cut -d' ' -f3-

echo
echo "== the calls set aside"
"$centrala" setaside --workdir "$demo/site" | sed -n 1,6p

echo
echo "== who called where, and what it cost at 0.05 EUR a pulse (the first ten extensions, and the total)"
"$centrala" report --db "$demo/site/centrala.db" --by extension --price-per-pulse 0.05 --currency EUR >"$demo/report.txt"
sed -n 1,11p "$demo/report.txt"
echo "..."
tail -n 1 "$demo/report.txt"

report_html="${TMPDIR:-/tmp}/centrala-demo-report.html"
"$centrala" report --db "$demo/site/centrala.db" --by extension --price-per-pulse 0.05 --currency EUR \
  --html "$report_html"
echo
echo "== the same as a page for a browser or for print (it needs no network): $report_html"
