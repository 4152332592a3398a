#!/usr/bin/env bash
# The long kill test: builds the host, the simulator, the preload library and the test with the
# default preset when needed, then kills the host CYCLES times (default 200) and prints the figures.
# The store is locked at random; with --store-fault full its disk is full at random instead.
# CENTRALA_BUILD=DIR picks another build directory.
#   bash tests/kill/kill_test.sh [CYCLES] [more options of centrala-kill-test]
set -euo pipefail
source "$(dirname "$0")/../long_test_build.sh"
cycles="${1:-200}"
shift || true
build_long_test centrala-kill-test centrala-full-disk-preload
exec "$build/tests/kill/centrala-kill-test" --host "$build/app/centrala" --sim "$build/simulator/centrala-sim" \
  --preload "$build/tests/kill/libcentrala-full-disk-preload.so" --cycles "$cycles" "$@"
