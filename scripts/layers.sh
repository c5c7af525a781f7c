#!/usr/bin/env bash
# The layering check: every #include "..." of the tree must point at a folder on a lower floor
# than the including file's own (or into its own folder). Prints each include that goes up or
# sideways as FILE:LINE: cause, and exits 1 when there is one.
#
# Usage: scripts/layers.sh [ROOT]   (default: the tree this script belongs to)
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)

# The floors, top to bottom; folders on one line share a floor and do not include each other.
floors=(
  "tests bench fuzz"                       # programs that test and measure
  "tools/kvconfig"                         # the tool
  "src/entry"                              # the four exported functions and their frame
  "include"                                # the public header
  "src/document"                           # file loading, the section walk, export documents
  "src/endpoint_control src/signatures"    # the settings, the compliance rules
  "src/regtree"                            # registry wrapper, trees, protected texts, writer
  "src/session src/schema"                 # the call's state; what the import knows of files
  "src/common"                             # text helpers, key names
  "platform/utilsdll platform/fileio"      # the utility library, file replacement
  "platform/include"                       # the Win32 names, wiping buffers, handle owners
  "platform/winapi platform/wformat"       # the Win32 layer on Linux, wide printf
  "platform/handles"                       # the owner template of every handle kind
)

# Where a quoted include is looked for, after the including file's own folder.
include_roots=(src include platform/include platform/utilsdll/include platform/utilsdll/src
  platform/winapi/include platform/wformat/include platform/handles/include src/schema/include
  tests tools/kvconfig bench fuzz)

declare -A floor_of
for i in "${!floors[@]}"; do
  for folder in ${floors[$i]}; do floor_of[$folder]=$i; done
done

# The folder of the floors that holds path (relative to the root); empty when none does.
folder_of() {
  local path=$1 best="" folder
  for folder in "${!floor_of[@]}"; do
    if [[ $path == "$folder"/* && ${#folder} -gt ${#best} ]]; then best=$folder; fi
  done
  printf '%s' "$best"
}

# The file an include names, relative to the root; empty when it is not in the tree.
resolve() {
  local from_dir=$1 name=$2 dir
  if [ -f "$root/$from_dir/$name" ]; then
    if [[ $name == *..* ]]; then
      realpath -m --relative-to="$root" "$root/$from_dir/$name"
    else
      printf '%s' "$from_dir/$name"
    fi
    return
  fi
  for dir in "${include_roots[@]}"; do
    if [ -f "$root/$dir/$name" ]; then
      printf '%s' "$dir/$name"
      return
    fi
  done
}

failures=0
while IFS= read -r file; do
  from=$(folder_of "$file")
  [ -n "$from" ] || continue
  while IFS=: read -r line name; do
    target=$(resolve "$(dirname "$file")" "$name")
    [ -n "$target" ] || continue
    to=$(folder_of "$target")
    [ -n "$to" ] && [ "$to" != "$from" ] || continue
    if [ "${floor_of[$to]}" -le "${floor_of[$from]}" ]; then
      if [ "${floor_of[$to]}" -eq "${floor_of[$from]}" ]; then
        where="beside it"
      else
        where="above it"
      fi
      echo "$file:$line: includes $target: $to is $where, $from may use only the floors below"
      failures=$((failures + 1))
    fi
  done < <(awk '/^[ \t]*#[ \t]*include[ \t]*"/ {
      name = $0; sub(/^[^"]*"/, "", name); sub(/".*$/, "", name); print FNR ":" name }' \
    "$root/$file")
done < <(cd "$root" && find src include platform tools tests bench fuzz \
  \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -type f 2>/dev/null | sort)

if [ "$failures" -gt 0 ]; then
  echo "layers.sh: $failures include(s) against the layer order" >&2
  exit 1
fi
echo "layers.sh: every include points down"
