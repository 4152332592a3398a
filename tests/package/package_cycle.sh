#!/usr/bin/env bash
# The package's life in a throwaway root, through dpkg --root: install, upgrade to a package of a
# higher version (the same one with its version raised), remove, purge. dpkg runs the maintainer
# scripts chrooted into the root, which holds only what they call: a shell, a few programs copied
# from this machine with their libraries, and, where a case says so, stand-ins for systemctl,
# deb-systemd-helper and deb-systemd-invoke that write down how they were called (nothing of the
# running machine's systemd is ever reached), a /run/systemd/system as on a machine that systemd
# runs, and systemd-sysusers itself (run inside the root only). Each step is checked for the calls
# made, in order, and for what it must leave: the user and group, the site's setting in the
# conffile, the state kept on removal and gone on purge.
# Usage: package_cycle.sh PACKAGE_DIR
# Exits 77 (skipped) when not run as root: dpkg chroots into the root to run the scripts.
set -euo pipefail
source "$(dirname "$0")/common.sh"
deb="$(package_in "$1")"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: dpkg --root runs the maintainer scripts chrooted, which needs root"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The next version: the same package with "+1" after its version.
version="$(dpkg-deb -f "$deb" Version)"
next_version="$version+1"
dpkg --compare-versions "$next_version" gt "$version"
dpkg-deb -R "$deb" "$work/next"
sed -i "s/^Version: .*/Version: $next_version/" "$work/next/DEBIAN/control"
dpkg-deb --root-owner-group -Zgzip -z1 -b "$work/next" "$work/next.deb" >/dev/null

# Copies the programs named into the root $1 at their own paths, with the libraries they load.
copy_programs() {
  local root="$1" program path library
  shift
  for program in "$@"; do
    path="$(command -v "$program")"
    mkdir -p "$root$(dirname "$path")"
    cp -L "$path" "$root$path"
    while read -r library; do
      mkdir -p "$root$(dirname "$library")"
      [ -e "$root$library" ] || cp -L "$library" "$root$library"
    done < <(ldd "$path" | grep -oE '/[^ ]+')
  done
}

# A root of the merged /usr layout with an empty dpkg database, root alone in its user files.
make_root() {
  local root="$1" link
  mkdir -p "$root"/usr/{bin,sbin,lib,lib64} "$root"/{etc,tmp,dev,run} "$root"/var/{lib,log}
  for link in bin sbin lib lib64; do ln -s "usr/$link" "$root/$link"; done
  mkdir -p "$root"/var/lib/dpkg/{info,updates,triggers}
  touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
  mknod -m 0666 "$root/dev/null" c 1 3 2>/dev/null || touch "$root/dev/null"
  echo 'root:x:0:0:root:/root:/bin/sh' >"$root/etc/passwd"
  echo 'root:x:0:' >"$root/etc/group"
  echo 'root:*:19000:0:99999:7:::' >"$root/etc/shadow"
  echo 'root:*::' >"$root/etc/gshadow"
  chmod 0640 "$root/etc/shadow" "$root/etc/gshadow"
  cp /etc/login.defs "$root/etc/login.defs"
  copy_programs "$root" sh rm getent
}

# Stand-ins that note each call in /calls and answer "no" to deb-systemd-helper's questions, as on
# a machine where the unit was never enabled.
add_stand_ins() {
  local root="$1" tool
  for tool in systemctl deb-systemd-helper deb-systemd-invoke; do
    cat >"$root/usr/bin/$tool" <<EOF
#!/bin/sh
echo "$tool \$*" >>/calls
case "\$1" in debian-installed|--quiet) exit 1 ;; esac
exit 0
EOF
    chmod 0755 "$root/usr/bin/$tool"
  done
}

# The calls made under systemd for each step, in order; without systemd running, the same less
# systemctl's and deb-systemd-invoke's; with no stand-ins at all, none.
expected_calls() {
  case "$1" in
    install) printf '%s\n' \
      'deb-systemd-helper debian-installed centrala.service' \
      'deb-systemd-helper update-state centrala.service' \
      'systemctl --system daemon-reload' ;;
    upgrade) printf '%s\n' \
      'deb-systemd-helper debian-installed centrala.service' \
      'deb-systemd-helper update-state centrala.service' \
      'systemctl --system daemon-reload' \
      'deb-systemd-invoke try-restart centrala.service centrala@*.service' ;;
    remove) printf '%s\n' \
      'deb-systemd-invoke stop centrala.service centrala@*.service centrala-report@*.timer centrala-report@*.service' \
      'deb-systemd-helper mask centrala.service' \
      'systemctl --system daemon-reload' ;;
    purge) printf '%s\n' \
      'deb-systemd-helper purge centrala.service' \
      'deb-systemd-helper unmask centrala.service' ;;
  esac
}

# The package's state in the root's dpkg database ("install ok installed 0.1.0-2"), or "absent".
package_state() {
  dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${Status} ${Version}' centrala 2>/dev/null || echo absent
}

cycle_step() {
  local case_name="$1" root="$2" systemd="$3" stand_ins="$4" step="$5"
  shift 5
  : >"$root/calls"
  if ! dpkg --root="$root" --force-depends --force-bad-path "$@" >"$work/dpkg.log" 2>&1; then
    fail "$case_name, $step: dpkg $*: $(cat "$work/dpkg.log")"
    return
  fi
  local wanted=""
  if [ "$stand_ins" = yes ]; then
    wanted="$(expected_calls "$step")"
    [ "$systemd" = yes ] || wanted="$(grep -Ev '^(systemctl|deb-systemd-invoke) ' <<<"$wanted" || true)"
  fi
  local made
  made="$(cat "$root/calls")"
  [ "$made" = "$wanted" ] || fail "$case_name, $step: the calls were
$made
not
$wanted"
}

# name | systemd running | stand-ins installed | what makes the user
cases=(
  "systemd running|yes|yes|systemd-sysusers"
  "systemd installed, not running|no|yes|useradd"
  "no systemd tools|no|no|useradd"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r case_name systemd stand_ins maker <<<"$entry"
  root="$work/root-${#case_name}"
  make_root "$root"
  if [ "$maker" = systemd-sysusers ]; then
    copy_programs "$root" systemd-sysusers
  else
    copy_programs "$root" groupadd useradd
  fi
  [ "$stand_ins" = no ] || add_stand_ins "$root"
  [ "$systemd" = no ] || mkdir -p "$root/run/systemd/system"

  cycle_step "$case_name" "$root" "$systemd" "$stand_ins" install --install "$deb"
  [ "$(package_state "$root")" = "install ok installed $version" ] ||
    fail "$case_name, install: the package is $(package_state "$root")"
  user="$(grep '^centrala:' "$root/etc/passwd" || true)"
  group="$(grep '^centrala:' "$root/etc/group" || true)"
  gid="$(cut -d: -f4 <<<"$user")"
  case "$user" in
    centrala:x:*:*:*:/var/lib/centrala:/usr/sbin/nologin) ;;
    *) fail "$case_name, install: $maker made the user [$user]" ;;
  esac
  [ -n "$group" ] && [ "$(cut -d: -f3 <<<"$group")" = "$gid" ] ||
    fail "$case_name, install: the user's group $gid is not the group [$group]"
  [ "$(cut -d: -f3 <<<"$user")" -lt 1000 ] || fail "$case_name, install: [$user] is no system user"

  # What a site then has: its line set, calls stored, a log, and 0.1.0-1's dynamic user's directory.
  echo 'line = "/dev/ttyS0"' >>"$root/etc/centrala/centrala.conf"
  mkdir -p "$root/var/lib/centrala" "$root/var/lib/private/centrala" "$root/var/log/centrala"
  echo calls >"$root/var/lib/centrala/centrala.db"
  echo log >"$root/var/log/centrala/centrala.log"

  cycle_step "$case_name" "$root" "$systemd" "$stand_ins" upgrade --install "$work/next.deb"
  [ "$(package_state "$root")" = "install ok installed $next_version" ] ||
    fail "$case_name, upgrade: the package is $(package_state "$root")"
  grep -qx 'line = "/dev/ttyS0"' "$root/etc/centrala/centrala.conf" ||
    fail "$case_name, upgrade: the site's line is gone from centrala.conf"
  [ "$(grep '^centrala:' "$root/etc/passwd")" = "$user" ] || fail "$case_name, upgrade: the user changed"

  cycle_step "$case_name" "$root" "$systemd" "$stand_ins" remove --remove centrala
  [ "$(package_state "$root")" = "deinstall ok config-files $next_version" ] ||
    fail "$case_name, remove: the package is $(package_state "$root")"
  [ ! -e "$root/usr/bin/centrala" ] || fail "$case_name, remove: /usr/bin/centrala is still there"
  for kept in var/lib/centrala/centrala.db var/log/centrala/centrala.log etc/centrala/centrala.conf; do
    [ -f "$root/$kept" ] || fail "$case_name, remove: /$kept is gone"
  done

  cycle_step "$case_name" "$root" "$systemd" "$stand_ins" purge --purge centrala
  [ "$(package_state "$root")" = absent ] || fail "$case_name, purge: the package is $(package_state "$root")"
  for gone in var/lib/centrala var/lib/private/centrala var/log/centrala etc/centrala; do
    [ ! -e "$root/$gone" ] || fail "$case_name, purge: /$gone is still there"
  done
  [ "$(grep '^centrala:' "$root/etc/passwd" || true)" = "$user" ] ||
    fail "$case_name, purge: the user is gone (system users stay)"
  [ "$failures" -ne 0 ] || echo "$case_name: installed, upgraded, removed and purged ($maker made $user)"
done
[ "$failures" -eq 0 ]
