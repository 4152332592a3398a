#!/usr/bin/env bash
# Builds and runs every test: the g++ build, then the clang build under AddressSanitizer and
# UndefinedBehaviorSanitizer with the fuzz targets' short runs. Each preset's steps are its
# workflow's, run one by one so that the build and ctest take at most CMAKE_BUILD_PARALLEL_LEVEL
# jobs when it is set (a test preset's own count would win over the environment).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/jobs.sh
test_jobs="$(jobs 4)"  # the test presets' count
for preset in default sanitize; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"  # takes CMAKE_BUILD_PARALLEL_LEVEL itself, ninja's count else
  ctest --preset "$preset" -j "$test_jobs"
done
