#!/usr/bin/env bash
# An installed tree runs wherever it is: its centrala finds its own module, without --module, and
# stores the calls of a capture. The tree is a package unpacked with dpkg-deb -x, or a build tree
# installed with cmake --install under another prefix and DESTDIR.
# Usage: run_unpacked.sh package PACKAGE_DIR CAPTURE
#        run_unpacked.sh install BUILD_DIR CAPTURE
set -euo pipefail
source "$(dirname "$0")/common.sh"
kind="$1"
from="$2"
capture="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

case "$kind" in
  package)
    deb="$(package_in "$from")"
    dpkg-deb -x "$deb" "$work/root"
    prefix=/usr
    version="$(dpkg-deb -f "$deb" Version)"
    version="${version%-*}"
    ;;
  install)
    # Not the configured prefix, and under DESTDIR: the tree is nowhere it was built for.
    prefix=/opt/centrala-relocated
    DESTDIR="$work/root" cmake --install "$from" --prefix "$prefix" >"$work/install.log"
    version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$from/CMakeCache.txt")"
    ;;
  *)
    echo "usage: run_unpacked.sh package|install FROM CAPTURE" >&2
    exit 64
    ;;
esac
tree="$work/root$prefix"
host="$tree/bin/centrala"

said="$("$host" --version)"
[ "$said" = "$version" ] || fail "centrala --version says \"$said\", not $version"
"$tree/bin/centrala-sim" --help >/dev/null || fail "centrala-sim --help did not run"

mkdir "$work/run"
if ! "$host" run --line "file:$capture" --wait-ms 100 --stop-after-idle 1 --workdir "$work/run" \
    --db "$work/run/x.db" 2>"$work/run.log"; then
  fail "centrala run failed"
fi
module="$(grep -o 'module [^,]*' "$work/run.log" | head -1 | cut -d' ' -f2-)"
case "$module" in
  "$tree"/*) ;;
  *) fail "the module came from \"$module\", not from the tree under $tree" ;;
esac
stored="$("$host" calls --db "$work/run/x.db" --csv | tail -n +2 | wc -l)"
[ "$stored" -gt 0 ] || fail "no call stored"

# The units start the program under the prefix the tree was installed for.
for unit in centrala.service centrala@.service; do
  grep -q "^ExecStart=$prefix/bin/centrala run " "$tree/lib/systemd/system/$unit" ||
    fail "$unit: $(grep '^ExecStart=' "$tree/lib/systemd/system/$unit")"
done
grep -q "^ExecStart=$prefix/bin/centrala report " "$tree/lib/systemd/system/centrala-report@.service" ||
  fail "centrala-report@.service: $(grep '^ExecStart=' "$tree/lib/systemd/system/centrala-report@.service")"

if [ "$failures" -ne 0 ]; then
  cat "$work/run.log" >&2
  exit 1
fi
echo "ran from $tree: module $module, $stored calls stored"
