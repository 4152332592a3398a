#!/usr/bin/env bash
# The installed units pass systemd-analyze verify, and each service rates an exposure of at most 2.0
# in systemd-analyze security, offline (no running systemd needed); the monthly report's timer is
# verified with its service beside it. The units come from a package
# unpacked here; verify needs the program the unit starts to exist, so the copies checked start the
# unpacked one instead of /usr/bin/centrala, and are otherwise as installed.
# Usage: check_units.sh PACKAGE_DIR
# Exits 77 (skipped) when systemd-analyze is not installed.
set -euo pipefail
source "$(dirname "$0")/common.sh"
deb="$(package_in "$1")"
max_exposure=2.0
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIP: systemd-analyze is not installed (Debian package systemd; scripts/setup.sh installs it)"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
mkdir "$work/units"
for unit in centrala.service centrala@.service centrala-report@.service centrala-report@.timer; do
  sed "s#^ExecStart=/usr/bin/centrala #ExecStart=$work/root/usr/bin/centrala #" \
    "$work/root/usr/lib/systemd/system/$unit" >"$work/units/$unit"
done

for unit in centrala-report@zagreb.timer; do
  if ! output="$(systemd-analyze verify "$work/units/$unit" 2>&1)" || [ -n "$output" ]; then
    fail "systemd-analyze verify $unit: $output"
  else
    echo "$unit: verified"
  fi
done
for unit in centrala.service centrala@zagreb.service centrala-report@zagreb.service; do
  if ! output="$(systemd-analyze verify "$work/units/$unit" 2>&1)" || [ -n "$output" ]; then
    fail "systemd-analyze verify $unit: $output"
  fi
  security="$(systemd-analyze security --offline=yes "$work/units/$unit" 2>&1)" || true
  exposure="$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$security")"
  if [ -z "$exposure" ]; then
    fail "systemd-analyze security gave no exposure for $unit: $security"
  elif awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e > m) }'; then
    fail "$unit is rated $exposure, over $max_exposure: $(grep '✗' <<<"$security" || true)"
  else
    echo "$unit: verified, exposure $exposure"
  fi
done
[ "$failures" -eq 0 ]
