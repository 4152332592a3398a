#!/usr/bin/env bash
# The bash completion of centrala and centrala-sim, sourced into a bash of its own and asked as
# bash asks it: COMP_WORDS and COMP_CWORD set, the function called, COMPREPLY read. In a fresh
# temporary directory that holds one file and one directory, for the file and directory names.
#
# Usage: completion_test.sh COMPLETION_DIR
set -euo pipefail
completion_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch site.toml
mkdir state

# Each case: the words typed, the last one being completed, "=>", the completions in order.
cases=(
  "centrala '' => calls check extension metrics report request requests run setaside status tariff"
  "centrala r => report request requests run"
  "centrala request '' => add"
  "centrala extension '' => list remove set"
  "centrala tariff '' => add list"
  "centrala run --mo => --mode --module"
  "centrala run --mode '' => commands records"
  "centrala run --mode = c => commands"
  "centrala report --by m => month"
  "centrala report --by '' => day department extension month number setaside site"
  "centrala report --sort '' => calls cost duration pulses"
  "centrala report --no => --no-total"
  "centrala calls --last => --last-month"
  "centrala run --flow '' => none rtscts xonxoff"
  "centrala run --data-bits '' => 7 8"
  "centrala run --parity '' => E N O"
  "centrala run --baud 96 => 9600"
  "centrala run --config '' => site.toml state"
  "centrala --config s => site.toml state"
  "centrala run --workdir '' => state"
  "centrala calls --db s => site.toml state"
  "centrala run --line '' => file: site.toml state tcp:"
  "centrala run --wait-ms '' => "
  "centrala run --wait-ms 100 --stop => --stop-after-idle --stop-bits"
  "centrala request add --cr => --create"
  "centrala calls --json --fo => --follow"
  "centrala status --workdir run '' => --config --db --help --site --workdir -h"
  "centrala report --con => --config"
  "centrala-sim --fault n => never-execute no-echo no-prompt"
  "centrala-sim --p => --pty"
  "centrala-sim --calls '' => site.toml state"
  "centrala-sim '' => --calls --fault --generate --help --listen --pty --rate --seed --signon-file --signon-timeout-ms --truth --version -h"
)

failures=0
for entry in "${cases[@]}"; do
  typed=${entry%% => *}
  want=${entry#* => }
  got=$(bash --norc --noprofile -c '
    source "$1/centrala"
    source "$1/centrala-sim"
    eval "COMP_WORDS=($2)"
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    function=_${COMP_WORDS[0]//-/_}
    "$function"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " "' _ "$completion_dir" "$typed")
  got=${got% }
  if [ "$got" != "$want" ]; then
    echo "FAIL: $typed: got \"$got\", want \"$want\""
    failures=$((failures + 1))
  fi
done
if [ "$failures" -gt 0 ]; then
  echo "$failures of ${#cases[@]} cases failed"
  exit 1
fi
echo "${#cases[@]} completions as expected"
