#!/usr/bin/env bash
# What centrala report --html and --xlsx cost on a busy site's year: builds a store of CALLS calls
# (default 1,000,000) to about NUMBERS dialled numbers (default 200,000) over 2025, one site, 300
# extensions, every Sunday without calls, filled straight into SQLite with the host's own schema
# (made by centrala itself); then times the report by number into a page and a workbook, prints
# the page's size, and opens it in headless Chromium (Debian's chromium), against an empty page,
# best of three, so the browser's own start is told apart from the page's load.
#
# Usage: scripts/report_page_bench.sh [BUILD_DIR] [--calls N] [--numbers N] [--screenshot FILE]
# BUILD_DIR defaults to build/default. Nothing is kept but the screenshot: the store and the
# files live in a temporary directory removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/default"
calls=1000000
numbers=200000
screenshot=""
while [ $# -gt 0 ]; do
  case "$1" in
    --calls) calls="$2"; shift 2 ;;
    --numbers) numbers="$2"; shift 2 ;;
    --screenshot) screenshot="$2"; shift 2 ;;
    *) build="$1"; shift ;;
  esac
done
centrala="$build/app/centrala"
[ -x "$centrala" ] || { echo "no $centrala: build first (cmake --build --preset default)" >&2; exit 1; }
command -v chromium >/dev/null || { echo "chromium is missing: scripts/setup.sh installs it" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
db="$work/bench.db"

# The schema is the host's: centrala makes the database, the fill only adds rows.
"$centrala" extension set --db "$db" --site zagreb 201 Reception >/dev/null
/usr/bin/python3 - "$db" "$calls" "$numbers" <<'PY'
import datetime, random, sqlite3, sys
db, calls, numbers = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(7)
days = [datetime.date(2025, 1, 1) + datetime.timedelta(d) for d in range(365)]
days = [d for d in days if d.weekday() != 6]  # Sundays stay empty: the chart's zeros
pool = [f"09{random.randrange(10**7, 10**8)}" for _ in range(numbers)]
def rows():
    for i in range(calls):
        day = days[i * len(days) // calls]
        second = random.randrange(7 * 3600, 19 * 3600)
        start = f"{day} {second // 3600:02d}:{second // 60 % 60:02d}:{second % 60:02d}"
        duration = random.randrange(5, 1800)
        # Every number at least once, then some far more often than others.
        number = pool[i] if i < numbers else pool[int(random.paretovariate(1.2)) % numbers]
        yield (start, duration, str(200 + i % 300), number, 1 + duration // 60, start, f"bench:{i}", "zagreb")
con = sqlite3.connect(db)
con.executemany("INSERT INTO calls (start, duration_seconds, extension, dialled_number, pulses, received_at,"
                " origin, site) VALUES (?, ?, ?, ?, ?, ?, ?, ?)", rows())
con.commit()
print(f"store: {calls} calls, {con.execute('SELECT count(DISTINCT dialled_number) FROM calls').fetchone()[0]}"
      " dialled numbers")
PY

seconds() { /usr/bin/python3 -c 'import time; print(time.monotonic())'; }
elapsed() { /usr/bin/python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$2"; }
report=(report --db "$db" --by number --price-per-pulse 0.12)
t0=$(seconds); "$centrala" "${report[@]}" --html "$work/page.html"; t1=$(seconds)
"$centrala" "${report[@]}" --xlsx "$work/book.xlsx"; t2=$(seconds)
"$centrala" "${report[@]}" --csv >"$work/report.csv"; t3=$(seconds)
echo "report --by number --html: $(elapsed "$t0" "$t1") s, page $(stat -c %s "$work/page.html") bytes"
echo "report --by number --xlsx: $(elapsed "$t1" "$t2") s, workbook $(stat -c %s "$work/book.xlsx") bytes"
echo "report --by number --csv:  $(elapsed "$t2" "$t3") s, $(($(wc -l <"$work/report.csv") - 2)) groups"

printf '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body></body></html>\n' >"$work/empty.html"
chromium_run() {
  chromium --headless=new --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run \
    --user-data-dir="$work/profile" "$@" >/dev/null 2>"$work/chromium.log"
}
best() {  # the best of three loads of a file, in seconds, the DOM read back whole
  local best=""
  for _ in 1 2 3; do
    local a b
    a=$(seconds); chromium_run --dump-dom "file://$1"; b=$(seconds)
    best=$(/usr/bin/python3 -c "import sys; v=float(sys.argv[2])-float(sys.argv[1]); b=sys.argv[3]; print(f'{min(v, float(b)) if b else v:.2f}')" "$a" "$b" "$best")
  done
  echo "$best"
}
empty=$(best "$work/empty.html")
page=$(best "$work/page.html")
echo "chromium --dump-dom: empty page $empty s, report page $page s (best of 3)"
if [ -n "$screenshot" ]; then
  chromium_run --screenshot="$screenshot" --window-size=1200,1700 "file://$work/page.html"
  echo "screenshot: $screenshot"
fi
