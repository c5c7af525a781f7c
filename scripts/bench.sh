#!/usr/bin/env bash
# Builds the Release benchmark (build-perf) and prints one table: import and export of the module
# against their floors (TinyXML's own load and save, SQLite's own inserts and reads), the
# one-shape files (key-tree values, keys, file rules) against theirs, Wine's regedit and the
# Windows build under Wine (plain and protected strings per value) when they are there.
#   scripts/bench.sh [--million] [--runs N] [--sizes 1000,10000,100000] [--work DIR]
#                    [--shapes N] [--wine-values N] [--wine-max N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KVCONFIG_BENCH_BUILD_DIR:-$root/build-perf}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKVCONFIG_WERROR=ON >/dev/null
cmake --build "$build" -j"${KVCONFIG_BENCH_JOBS:-8}" --target kvbench kvconfig >/dev/null

args=(--tool "$build/tools/kvconfig/kvconfig" --work "${KVCONFIG_BENCH_WORK:-$build/bench-work}")
wine=""
for candidate in /usr/lib/wine/wine64 /usr/bin/wine64; do
  if [ -x "$candidate" ]; then wine=$candidate; break; fi
done
if [ -n "$wine" ]; then
  args+=(--wine "$wine")
  windows_tool="${KVCONFIG_WINDOWS_TOOL:-}"
  if [ -z "$windows_tool" ]; then
    windows_tool=$(find "$root"/build-win* -name kvconfig.exe -type f 2>/dev/null | head -n 1 || true)
  fi
  if [ -n "$windows_tool" ]; then
    # The module's and the utility library's DLLs, found by Wine through WINEPATH.
    windows_build=$(cd "$(dirname "$windows_tool")/../.." && pwd)
    wine_path=$(find "$windows_build" -name '*.dll' -type f -printf '%h\n' | sort -u |
                sed 's|/|\\|g; s|^|Z:|' | paste -sd ';' -)
    args+=(--windows-tool "$windows_tool" --wine-path "$wine_path")
  fi
fi
exec "$build/bench/kvbench" run "${args[@]}" "$@"
