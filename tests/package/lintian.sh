#!/usr/bin/env bash
# lintian finds no error in the package; its warnings are shown.
# Usage: lintian.sh PACKAGE_DIR
# Exits 77 (skipped) when lintian is not installed.
set -euo pipefail
source "$(dirname "$0")/common.sh"
deb="$(package_in "$1")"
if ! command -v lintian >/dev/null 2>&1; then
  echo "SKIP: lintian is not installed (scripts/setup.sh installs it)"
  exit 77
fi
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "lintian: no error in $(basename "$deb")"
