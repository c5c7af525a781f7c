#!/usr/bin/env bash
# The packages of a finished Linux build (KVCONFIG_BUILD_DIR, default build/): installs it into
# a staging prefix, builds the consumer program of tests/packaging once with find_package and once
# with pkg-config and runs both, builds and runs the C example examples/c-caller (printing its
# output), runs the staged tool; then makes the .deb with cpack, installs it with dpkg -i, runs
# kvconfig --help and finds its manual page, and removes the package again (dpkg -r, then
# --purge), so that the machine is left as it was. The .deb steps need root (or sudo without a
# password); without either they are skipped with a note.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KVCONFIG_BUILD_DIR:-$root/build}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

say() { printf 'package.sh: %s\n' "$*"; }
fail() { say "FAILED: $*" >&2; exit 1; }

# The libraries' calls keep to a scratch store, log and notice folder.
export KVCONFIG_REGISTRY="$work/registry.db" KVCONFIG_LOG_FILE="$work/kvconfigd.log"
export KVCONFIG_PIPE_DIR="$work"

# ---- staging prefix ----
[ -f "$build/cmake_install.cmake" ] || fail "no build in $build (scripts/test.sh makes one)"
stage="$work/stage"
cmake --install "$build" --prefix "$stage" > "$work/install.log"
for file in include/kvconfigd.h bin/kvconfig share/man/man1/kvconfig.1 \
  share/bash-completion/completions/kvconfig; do
  [ -e "$stage/$file" ] || fail "cmake --install left out $file"
done
libdir=$(find "$stage" -name libkvconfigd.so -printf '%h\n' | head -n 1)
[ -n "$libdir" ] || fail "cmake --install left out libkvconfigd.so"
for file in libutilsdll.so libwinapi.so pkgconfig/kvconfigd.pc cmake/kvconfigd/kvconfigdConfig.cmake; do
  [ -e "$libdir/$file" ] || fail "cmake --install left out $file"
done
"$stage/bin/kvconfig" --help > /dev/null || fail "the staged kvconfig does not run"
say "staged install: libraries, header, tool, manual page, pkg-config and CMake files in place"

# ---- consumer through find_package ----
cmake -S "$root/tests/packaging" -B "$work/by-cmake" -DCMAKE_PREFIX_PATH="$stage" \
  > "$work/by-cmake.log" || { cat "$work/by-cmake.log"; fail "find_package(kvconfigd)"; }
cmake --build "$work/by-cmake" > "$work/by-cmake-build.log" ||
  { cat "$work/by-cmake-build.log"; fail "building the consumer with find_package"; }
mkdir -p "$work/out-cmake"
"$work/by-cmake/kvconfigd_consumer" "$work/out-cmake" || fail "the find_package consumer"

# ---- consumer through pkg-config ----
export PKG_CONFIG_PATH="$libdir/pkgconfig"
flags=$(pkg-config --cflags --libs kvconfigd) || fail "pkg-config kvconfigd"
pc_libdir=$(pkg-config --variable=libdir kvconfigd)
# shellcheck disable=SC2086  # the flags are words
c++ -std=c++17 -Wall -Wextra -Werror "$root/tests/packaging/consumer.cpp" $flags \
  -Wl,-rpath,"$pc_libdir" -o "$work/by-pkg-config" || fail "building the consumer with pkg-config"
mkdir -p "$work/out-pkg-config"
"$work/by-pkg-config" "$work/out-pkg-config" || fail "the pkg-config consumer"
unset PKG_CONFIG_PATH

# ---- the C example of docs/API.md, through find_package ----
# The example client registry installs the endpoint-control component, so that the installer
# export has something to write.
"$stage/bin/kvconfig" reg import "$root/examples/client_registry.reg" > "$work/seed.log" ||
  { cat "$work/seed.log"; fail "seeding the store for the C example"; }
(umask 077 && printf 'example-password\n' > "$work/password")
cmake -S "$root/examples/c-caller" -B "$work/c-caller" -DCMAKE_PREFIX_PATH="$stage" \
  -DCMAKE_C_FLAGS=-Werror > "$work/c-caller.log" ||
  { cat "$work/c-caller.log"; fail "configuring examples/c-caller with find_package(kvconfigd)"; }
cmake --build "$work/c-caller" >> "$work/c-caller.log" ||
  { cat "$work/c-caller.log"; fail "building examples/c-caller"; }
c_status=0
"$work/c-caller/c-caller" "$root/examples/tallowin_configuration.xml" "$work/skeleton.xml" \
  "$work/password" > "$work/c-caller.out" || c_status=$?
sed 's/^/package.sh: c-caller: /' "$work/c-caller.out"
[ "$c_status" -eq 0 ] || fail "examples/c-caller exited with $c_status"

# ---- the .deb ----
(cd "$build" && cpack -G DEB -B "$work/deb" > "$work/cpack.log") ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$(ls "$work"/deb/*.deb)
say "built $(basename "$deb")"
dpkg-deb --contents "$deb" > "$work/contents.txt"
for file in usr/bin/kvconfig usr/include/kvconfigd.h libkvconfigd.so kvconfigd.pc kvconfig.1; do
  grep -q "$file" "$work/contents.txt" || fail "the .deb has no $file"
done
sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then
  if sudo -n true 2> /dev/null; then
    sudo_cmd="sudo -n"
  else
    say "not root and no sudo: the .deb was built but not installed"
    exit 0
  fi
fi
package=$(dpkg-deb --field "$deb" Package)
if dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q 'install ok installed'; then
  fail "$package is installed already; not touching it"
fi
if ! $sudo_cmd dpkg -i "$deb" > "$work/dpkg.log" 2>&1; then
  cat "$work/dpkg.log"
  # A failed install (a missing dependency) leaves the package half there: take it away again.
  $sudo_cmd dpkg --purge "$package" > /dev/null 2>&1 || true
  fail "dpkg -i"
fi
installed_ok=0
if /usr/bin/kvconfig --help > "$work/help.txt" && grep -q '^  check FILE' "$work/help.txt"; then
  installed_ok=1
fi
man_ok=1
if command -v man > /dev/null && ! man -w kvconfig > /dev/null 2>&1; then
  man_ok=0
fi
$sudo_cmd dpkg -r "$package" > "$work/dpkg-r.log" || { cat "$work/dpkg-r.log"; fail "dpkg -r"; }
# dpkg -r keeps the package's record ("rc"); purging drops it too.
$sudo_cmd dpkg --purge "$package" >> "$work/dpkg-r.log" || { cat "$work/dpkg-r.log"; fail "dpkg --purge"; }
[ "$installed_ok" -eq 1 ] || fail "the installed kvconfig --help"
[ "$man_ok" -eq 1 ] || fail "man -w kvconfig after dpkg -i"
[ ! -e /usr/bin/kvconfig ] || fail "dpkg -r left /usr/bin/kvconfig"
dpkg-query -W "$package" > /dev/null 2>&1 && fail "dpkg still lists $package"
say "dpkg -i, kvconfig --help, man -w kvconfig, dpkg -r: ok"
