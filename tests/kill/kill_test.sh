#!/usr/bin/env bash
# The long kill test: builds the host, the simulator and the test with the default preset when
# needed, then kills the host CYCLES times (default 200) and prints the figures.
#   bash tests/kill/kill_test.sh [CYCLES] [more options of centrala-kill-test]
set -euo pipefail
cd "$(dirname "$0")/../.."
cycles="${1:-200}"
shift || true
build=build/default
[ -f "$build/build.ninja" ] || cmake --preset default
cmake --build "$build" --target centrala-kill-test centrala-host centrala-sim centrala
exec "$build/tests/kill/centrala-kill-test" --host "$build/app/centrala" --sim "$build/simulator/centrala-sim" \
  --cycles "$cycles" "$@"
