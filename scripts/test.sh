#!/usr/bin/env bash
# Builds and runs every test: the g++ build, then the clang build under AddressSanitizer and
# UndefinedBehaviorSanitizer with the fuzz targets' short runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --workflow --preset default
cmake --workflow --preset sanitize
