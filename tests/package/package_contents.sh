#!/usr/bin/env bash
# The package holds exactly the files of expected_files.txt, with their modes, owned by root; every
# file under /etc is a conffile; the maintainer scripts are there; the units start the program where
# the package puts it.
# Usage: package_contents.sh PACKAGE_DIR EXPECTED_FILES
set -euo pipefail
source "$(dirname "$0")/common.sh"
deb="$(package_in "$1")"
expected_list="$2"
triplet="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"

# dpkg-deb -c: "-rw-r--r-- root/root 1234 2026-01-01 12:00 ./usr/bin/x" (" -> target" for a link).
listing="$(dpkg-deb -c "$deb")"
actual="$(awk '$1 !~ /^d/ {
  mode = ($1 ~ /^l/) ? "link" : $1
  if (mode == "-rw-r--r--") mode = "0644"; else if (mode == "-rwxr-xr-x") mode = "0755"
  path = $6; sub(/^\./, "", path)
  print mode, path
}' <<<"$listing" | sort)"
wanted="$(grep -v '^#' "$expected_list" | grep -v '^[[:space:]]*$' | sed "s/<triplet>/$triplet/g" | sort)"
while read -r line; do
  [ -n "$line" ] && fail "missing or with another mode: $line"
done < <(comm -23 <(echo "$wanted") <(echo "$actual"))
while read -r line; do
  [ -n "$line" ] && fail "not in $(basename "$expected_list"): $line"
done < <(comm -13 <(echo "$wanted") <(echo "$actual"))
if awk '{print $2}' <<<"$listing" | grep -qv '^root/root$'; then
  fail "files not owned by root/root: $(awk '$2 != "root/root" {print $6}' <<<"$listing" | tr '\n' ' ')"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb --control "$deb" "$work/control"
etc_files="$(awk '$1 !~ /^d/ {path = $6; sub(/^\./, "", path); if (path ~ /^\/etc\//) print path}' <<<"$listing" | sort)"
conffiles="$(sort "$work/control/conffiles" 2>/dev/null || true)"
[ "$etc_files" = "$conffiles" ] || fail "conffiles are [$conffiles], the files under /etc [$etc_files]"
echo "files under /etc, all conffiles: ${etc_files:-none}"
# The maintainer scripts that tests/package/package_cycle.sh runs, executable, stopping at an error.
for script in postinst prerm postrm; do
  if [ ! -f "$work/control/$script" ] || [ "$(stat -c %a "$work/control/$script")" != 755 ]; then
    fail "the control files hold no executable $script"
  elif [ "$(sed -n 1p "$work/control/$script")" != "#!/bin/sh" ] || ! grep -qx 'set -e' "$work/control/$script"; then
    fail "$script is no /bin/sh script with set -e"
  fi
done

dpkg-deb -x "$deb" "$work/root"
for unit in centrala.service centrala@.service; do
  exec_start="$(grep '^ExecStart=' "$work/root/usr/lib/systemd/system/$unit")"
  case "$exec_start" in
    "ExecStart=/usr/bin/centrala run "*) ;;
    *) fail "$unit: $exec_start" ;;
  esac
done
exec_start="$(grep '^ExecStart=' "$work/root/usr/lib/systemd/system/centrala-report@.service")"
[ "$exec_start" = "ExecStart=/usr/bin/centrala report --config /etc/centrala/%i.conf --last-month --output-dir /var/lib/centrala/reports/%i" ] ||
  fail "centrala-report@.service: $exec_start"
unit="$work/root/usr/lib/systemd/system/centrala-report@.timer"
grep -qx 'OnCalendar=\*-\*-01 02:00:00' "$unit" && grep -qx 'Persistent=true' "$unit" ||
  fail "centrala-report@.timer is not monthly and persistent: $(grep -E '^(OnCalendar|Persistent)=' "$unit")"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures; the package holds:" >&2
  echo "$actual" >&2
  exit 1
fi
echo "the package holds the $(wc -l <<<"$wanted") files expected"
