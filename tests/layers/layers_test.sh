#!/usr/bin/env bash
# The layering check on the tree as it is (every include points down) and on a copy of it with
# includes planted against the order: the check fails, naming the file and line of each plant.
set -euo pipefail
root=$(cd "$1" && pwd)
check="$root/scripts/layers.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "layers_test: $*" >&2
  exit 1
}

"$check" "$root" >/dev/null || fail "the tree itself does not pass"

# file to plant in | include planted | what the message must name
plants=(
  "src/regtree/registry.cpp|entry/import_driver.h|src/entry is above it"
  "src/endpoint_control/server_lists.h|signatures/signature_rules.h|src/signatures is beside it"
  "src/session/call_session.cpp|regtree/registry.h|src/regtree is above it"
  "platform/winapi/src/process.cpp|common/text.h|src/common is above it"
  "platform/utilsdll/src/log.cpp|session/call_session.h|src/session is above it"
)
# All plants go into one copy of the tree: each must be reported, and nothing else.
copy="$scratch/tree"
mkdir -p "$copy"
for dir in scripts src include platform tools tests bench fuzz; do cp -r "$root/$dir" "$copy/"; done
for plant in "${plants[@]}"; do
  IFS='|' read -r file include cause <<<"$plant"
  # After the file's first line, so that its line number is known: 2.
  sed -i "1a #include \"$include\"" "$copy/$file"
done
if out=$("$copy/scripts/layers.sh" "$copy" 2>&1); then
  fail "planted includes passed: $out"
fi
for plant in "${plants[@]}"; do
  IFS='|' read -r file include cause <<<"$plant"
  grep -F "$file:2: includes " <<<"$out" | grep -qF "$cause" ||
    fail "$file: the plant of $include is not reported at $file:2 with \"$cause\" in: $out"
done
[ "$(grep -c ': includes ' <<<"$out")" -eq "${#plants[@]}" ] || fail "more than the plants: $out"
echo "layers_test: passed"
