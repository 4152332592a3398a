#!/usr/bin/env bash
# The manual pages against the programs themselves: man renders each page without a warning, its
# NAME line is one that lexgrog (and so apropos) reads, and every option and default --help shows
# is in the page, in the section of its command; every key of [run] and [report] is in
# centrala.conf(5), and every key of [run] in the example configuration file.
#
# Usage: man_pages_test.sh MAN_DIR EXAMPLE_CONFIG CENTRALA CENTRALA_SIM
# Exits 77 (skipped) when man, lexgrog, groff or col is not installed.
set -euo pipefail
man_dir=$1 example=$2 centrala=$3 simulator=$4

for tool in man lexgrog groff col; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/setup.sh installs man-db, groff-base and bsdextrautils)"
    exit 77
  fi
done

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The page as a reader sees it, one paragraph a line: no line breaks, so no word is hyphenated.
render() { MANWIDTH=5000 man -l "$1" 2>/dev/null | col -bx; }

for page in centrala.1 centrala-sim.1 centrala.conf.5; do
  gz=$man_dir/$page.gz
  [ -s "$gz" ] || { fail "$gz is missing or empty"; continue; }
  warnings=$(MANWIDTH=80 man -l --warnings "$gz" 2>&1 >/dev/null) || fail "man -l $page exits $?"
  [ -z "$warnings" ] || fail "man -l --warnings $page warns: $warnings"
  name=$(lexgrog "$gz") || fail "lexgrog cannot read the NAME of $page: $name"
  [[ $name == *"\"${page%.*} - "* ]] || fail "NAME of $page reads \"$name\""
done

# The options --help shows for a command, one a line: "--wait-ms 1000" with the default shown, if
# any; "POSITIONAL NAME" for a positional argument, by its value's name.
help_options() {
  "$@" --help | awk '
    /^Positionals:/ { mode = "positionals"; next }
    /^Options:/ { mode = "options"; next }
    /^[A-Za-z]/ { mode = "" }
    mode == "positionals" && /^  [a-z]/ { print "POSITIONAL " $2 }
    mode == "options" && /^  -/ {
      line = substr($0, 3)
      sub(/  .*/, "", line)           # the description, after two spaces
      sub(/ Excludes:.*/, "", line)
      split(line, words, " ")
      count = split(words[1], names, ",")
      default = ""
      if (index(line, "=") > 0) { default = line; sub(/^[^=]*=/, "", default) }
      for (i = 1; i <= count; i++) print names[i] " " default
    }'
}

subcommands() {
  "$@" --help | awk '/^Subcommands:/ { on = 1; next } /^[A-Za-z]/ { on = 0 } on && /^  [a-z]/ { print $1 }'
}

# The part of a rendered page from the line that is heading to the next heading of its level or above.
section_of() {
  local text=$1 heading=$2
  awk -v heading="$heading" '
    $0 == heading { on = 1; next }
    on && /^[^ ]/ { exit }
    on && substr(heading, 1, 1) == " " && /^   [^ ]/ { exit }
    on { print }' <<<"$text"
}

# Every option of the command (and its subcommands) is an entry of its section, with the default.
check_command() {
  local page_text=$1 section=$2
  shift 2
  local text
  text=$(section_of "$page_text" "$section")
  [ -n "$text" ] || { fail "no section \"$section\" in the page of $*"; return; }
  local option default
  while read -r option default; do
    if [ "$option" = POSITIONAL ]; then
      grep -qE "^       $default( |$)" <<<"$text" || fail "$*: the positional $default is not in \"$section\""
      continue
    fi
    if [ "$section" != OPTIONS ] && { [ "$option" = -h ] || [ "$option" = --help ]; }; then continue; fi
    grep -qE "^       (.*, )?$option( |,|$)" <<<"$text" || fail "$*: $option is not in \"$section\""
    if [ -n "$default" ]; then
      grep -qF -e "Default: $default." -e "Default: \"$default\"." <<<"$text" ||
        fail "$*: the default of $option, $default, is not in \"$section\""
    fi
  done < <(help_options "$@")
}

host_text=$(render "$man_dir/centrala.1.gz")
check_command "$host_text" OPTIONS "$centrala"
walk() {
  local sub
  for sub in $(subcommands "$centrala" "$@"); do
    if [ -n "$(subcommands "$centrala" "$@" "$sub")" ]; then
      walk "$@" "$sub"
    else
      check_command "$host_text" "   $(echo centrala "$@" "$sub")" "$centrala" "$@" "$sub"
    fi
  done
}
walk
check_command "$(render "$man_dir/centrala-sim.1.gz")" OPTIONS "$simulator"

# The configuration file's keys: the long options of run and report, less --help.
conf_text=$(render "$man_dir/centrala.conf.5.gz")
for command in run report; do
  section=$(section_of "$conf_text" "   [$command]")
  [ -n "$section" ] || fail "centrala.conf(5) has no [$command]"
  while read -r option _; do
    case $option in -h | --help | POSITIONAL) continue ;; esac
    key=${option#--}
    grep -qE "^       $key = " <<<"$section" || fail "centrala.conf(5) [$command] has no key $key"
    if [ "$command" = run ]; then
      grep -qE "^#$key = " "$example" || fail "the example configuration has no key $key"
    fi
  done < <(help_options "$centrala" "$command")
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "every page renders cleanly and names every option of its program"
