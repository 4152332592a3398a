#!/usr/bin/env bash
# Checks that the C and C++ lines a change touches are as clang-format (.clang-format) writes them.
# Only the lines changed count, so a file is tidied as it is worked on, never all at once. The change
# is the working tree's against HEAD and, unless HEAD merges branches (whose lines were checked on
# their own commits), HEAD's own; CENTRALA_FORMAT_BASE=REV checks everything since REV instead.
# Prints what clang-format would change and exits 1 if anything; exits 0 without a check when git
# or clang-format-diff is not there.
# Usage: check_format.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
command -v clang-format-diff >/dev/null || { echo "check_format: no clang-format-diff, not checked"; exit 0; }
git rev-parse --verify -q HEAD >/dev/null 2>&1 || { echo "check_format: not a git checkout, not checked"; exit 0; }
paths=('*.c' '*.cpp' '*.h' ':!tests/data/**')
changes() {
  if [ -n "${CENTRALA_FORMAT_BASE:-}" ]; then
    git diff -U0 --no-color "$CENTRALA_FORMAT_BASE" -- "${paths[@]}"
    return
  fi
  git diff -U0 --no-color HEAD -- "${paths[@]}"
  if [ "$(git rev-list --parents -n 1 HEAD | wc -w)" -eq 2 ]; then
    git diff -U0 --no-color HEAD^ HEAD -- "${paths[@]}"
  fi
}
wrong="$(changes | clang-format-diff -p1 || true)"
if [ -n "$wrong" ]; then
  printf '%s\n' "$wrong"
  echo "check_format: the lines above are not as clang-format writes them (clang-format-diff -p1 -i fixes them)"
  exit 1
fi
echo "every changed line is formatted"
