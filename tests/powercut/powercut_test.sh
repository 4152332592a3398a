#!/usr/bin/env bash
# The long power-cut test: builds the host, the simulator, the preload library and the test with
# the default preset when needed, then cuts the power under the host CYCLES times (default 200)
# with the files written over in their own inodes, then as many times with every file a new copy,
# and prints the figures of both. Exit nonzero when either run misses a goal.
#   bash tests/powercut/powercut_test.sh [CYCLES] [more options of centrala-powercut-test]
set -euo pipefail
source "$(dirname "$0")/../long_test_build.sh"
cycles="${1:-200}"
shift || true
build_long_test centrala-powercut-test centrala-powercut-preload
status=0
for inodes in same new; do
  "$build/tests/powercut/centrala-powercut-test" --host "$build/app/centrala" --sim "$build/simulator/centrala-sim" \
    --preload "$build/tests/powercut/libcentrala-powercut-preload.so" --cycles "$cycles" --inodes "$inodes" "$@" ||
    status=$?
done
exit "$status"
