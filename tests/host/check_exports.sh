#!/bin/sh
# The module exports Run and nothing else.
set -eu
symbols=$(nm -D --defined-only "$1" | awk '{print $3}')
if [ "$symbols" != "Run" ]; then
  echo "exported symbols of $1:" >&2
  echo "$symbols" >&2
  exit 1
fi
echo "only Run is exported"
