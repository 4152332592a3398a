#!/usr/bin/env bash
# The module's folders are layers, each including only from itself and the layers below it:
#
#   platform  <  host  <  callrecords, commands  <  entry
#
# callrecords and commands are the two modes, side by side: neither includes the other. The host
# (app/) sees of the module only its public contract, the record files (their names, slot layout
# and the rule of their appends; the slot's line columns among it) and the texts of call-record
# mode's messages, which it reads the log by;
# the platform library is a library of its own, which host and module share.
#
# The host's folders are layers too, by the same rule:
#
#   base  <  line, store  <  ingest  <  reports, workdir  <  run  <  cli
#
# line and store are side by side, and so are reports and workdir: neither of a pair includes the
# other. The host includes its own headers by their folder ("store/store.h"), from app/; every
# source sits in one of the folders.
#
# Usage: check_layers.sh [SOURCE_DIR]. Prints every include that breaks a rule, exits 1 if any.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"

declare -A allowed=(
  [platform]="platform"
  [host]="platform host"
  [callrecords]="platform host callrecords"
  [commands]="platform host commands"
  [entry]="platform host callrecords commands entry"
)
app_allowed="host/host_context.h callrecords/record_files.h callrecords/call_record_buffer.h callrecords/call_line_columns.h callrecords/messages.h"
module_folders="platform host callrecords commands entry"

declare -A host_allowed=(
  [base]="base"
  [line]="base line"
  [store]="base store"
  [ingest]="base line store ingest"
  [reports]="base line store ingest reports"
  [workdir]="base line store ingest workdir"
  [run]="base line store ingest reports workdir run"
  [cli]="base line store ingest reports workdir run cli"
)
host_folders="base line store ingest reports workdir run cli"

failures=0
fail() {
  echo "$1" >&2
  failures=$((failures + 1))
}

# Every quoted include of the files under a folder: "file:line:included/path.h".
quoted_includes() {
  (cd "$root" && grep -rnoE '^#include "[^"]+"' "$1" --include='*.h' --include='*.cpp' --include='*.c' |
    sed -E 's/#include "([^"]+)"/\1/')
}

for folder in $module_folders; do
  [ -d "$root/module/$folder" ] || fail "module/$folder: missing"
done
for dir in "$root"/module/*/; do
  folder=$(basename "$dir")
  [ -n "${allowed[$folder]:-}" ] || fail "module/$folder: a folder that is no layer; add it to ${0##*/}"
done

for folder in $module_folders; do
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    included="${hit##*:}"
    layer="${included%%/*}"
    [ "$layer" = "$included" ] && continue  # a header beside the file, inside the same folder
    case " ${allowed[$folder]} " in
      *" $layer "*) ;;
      *) fail "${hit%:*}: module/$folder includes $included from a layer above or beside it" ;;
    esac
  done < <(quoted_includes "module/$folder")
done

while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  included="${hit##*:}"
  layer="${included%%/*}"
  case " $module_folders " in
    *" $layer "*) ;;
    *) continue ;;  # the host's own headers
  esac
  [ "$layer" = platform ] && continue
  case " $app_allowed " in
    *" $included "*) ;;
    *) fail "${hit%:*}: app/ includes $included, which is the module's own" ;;
  esac
done < <(quoted_includes app)

# The host's own folders.
for folder in $host_folders; do
  [ -d "$root/app/$folder" ] || fail "app/$folder: missing"
done
for dir in "$root"/app/*/; do
  folder=$(basename "$dir")
  [ -n "${host_allowed[$folder]:-}" ] || fail "app/$folder: a folder that is no layer; add it to ${0##*/}"
done
for file in "$root"/app/*; do
  [ -f "$file" ] || continue
  case "$(basename "$file")" in
    CMakeLists.txt) ;;
    *) fail "app/$(basename "$file"): a file outside the host's layers; put it in the folder of its layer" ;;
  esac
done

for folder in $host_folders; do
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    included="${hit##*:}"
    layer="${included%%/*}"
    case " $module_folders " in
      *" $layer "*) continue ;;  # the module's, checked above
    esac
    if [ "$layer" = "$included" ]; then
      fail "${hit%:*}: app/$folder includes $included without its folder; include it as FOLDER/$included"
      continue
    fi
    case " ${host_allowed[$folder]} " in
      *" $layer "*) ;;
      *) fail "${hit%:*}: app/$folder includes $included from a layer above or beside it" ;;
    esac
  done < <(quoted_includes "app/$folder")
done

if [ "$failures" -gt 0 ]; then
  echo "$failures include(s) break the layers" >&2
  exit 1
fi
echo "every include keeps to its layer"
