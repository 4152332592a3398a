#!/usr/bin/env bash
# Installs what building and testing Centrala needs on a Debian machine, and only what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang binutils make
  libgtest-dev libgmock-dev libbenchmark-dev
  libclang-rt-14-dev  # clang's sanitizer and fuzzer runtimes
  libsqlite3-dev sqlite3 libcli11-dev
  postgresql libpq-dev  # a throwaway server for the tests of the PostgreSQL store, and libpq
  pgbouncer  # a real pooler in transaction pooling in front of that server, started by its tests and the scale benchmark
  chromium  # headless, to render the HTML report in its end-to-end test
  libxlsxwriter-dev  # report --xlsx writes the workbook with it
  python3  # its csv and json modules read back the CSV and JSON Lines of centrala calls in a test
  python3-openpyxl  # reads back the workbook of report --xlsx in its end-to-end test
  dpkg-dev file lintian  # the Debian package: dpkg-shlibdeps and dpkg-buildflags, CPack's look at each file, its check
  systemd  # systemd-analyze, to verify the units and rate their exposure offline; systemd-sysusers
  passwd  # useradd and groupadd, which the package's postinst falls back on, copied into a test's root
  man-db groff-base bsdextrautils  # man, lexgrog and col: the manual pages' test renders each page
  ser2net  # a real serial-to-network converter (raw TCP and RFC 2217) in front of the simulator's pseudo-terminal
  prometheus  # promtool, which checks the metrics centrala writes (about 100 MB; the server is not started)
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "these packages are missing and there is no root or sudo to install them: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
