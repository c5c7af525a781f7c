#!/usr/bin/env bash
# Sets up a fresh machine, builds everything from nothing and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --test
# The layer order of the sources, before anything is built.
"$root/scripts/layers.sh"
build="${KVCONFIG_BUILD_DIR:-$root/build}"
rm -rf "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVCONFIG_WERROR=ON
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
# Packages: a staged install with consumers through find_package and pkg-config, the .deb.
KVCONFIG_BUILD_DIR="$build" "$root/scripts/package.sh"

# The Windows side: the MinGW build, its tests and the tool under Wine, and the exchange of
# password-protected files with the Linux build above.
windows_start=$(date +%s)
KVCONFIG_BUILD_DIR="$build" "$root/scripts/windows.sh"
echo "windows leg: $(($(date +%s) - windows_start)) s"

# Reliability legs, each in its own build folder: the fuzz targets for a fixed number of inputs,
# the whole suite under ASan+UBSan, and the tool's tests under Valgrind.
for leg in fuzz sanitize valgrind; do
  leg_start=$(date +%s)
  "$root/scripts/$leg.sh"
  echo "$leg leg: $(($(date +%s) - leg_start)) s"
done
