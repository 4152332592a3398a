#!/usr/bin/env bash
# The long kill test for maintainers: builds what it needs with the default preset, then kills the
# host CYCLES times (default 200) against one simulator while the store is locked at random, and
# prints the figures (lost lines per kill, duplicates, whole record files). Usage:
#   bash tests/kill/kill_test.sh [CYCLES] [more options of centrala-kill-test]
set -euo pipefail
cd "$(dirname "$0")/../.."
cycles=${1:-200}
shift || true
bash scripts/setup.sh
[ -f build/default/build.ninja ] || cmake --preset default >/dev/null
cmake --build build/default --target centrala-kill-test centrala-host centrala-sim centrala
exec build/default/tests/kill/centrala-kill-test --host build/default/app/centrala \
  --sim build/default/simulator/centrala-sim --cycles "$cycles" "$@"
