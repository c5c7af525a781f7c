#!/usr/bin/env bash
# The packages of a finished Linux build (KVCONFIG_BUILD_DIR, default build/).
#
# 1. A staged install: the files in place, the consumer programs of tests/packaging (C++ and C)
#    built with find_package and with pkg-config and run, the C example examples/c-caller built
#    with find_package and run (its output printed), the staged tool run.
# 2. The Debian packages: dpkg-buildpackage -us -uc -b in a clean copy of the tree (the tests
#    are not run again there: DEB_BUILD_OPTIONS=nocheck unless KVCONFIG_DEB_CHECK=1), lintian
#    (its summary printed; an error or a warning that debian/ does not override fails), the
#    library's soname and what the libraries of the global folder export.
# 3. Installed with dpkg -i (root, or sudo without a password; without either this part is
#    skipped with a note): the consumers (C and C++) built against the installed -dev with
#    pkg-config and with find_package, kvconfig --version, the manual page, root's default registry store; then
#    the packages purged, so that the machine is left as it was.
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

# Builds the consumers of tests/packaging with find_package (extra cmake arguments given) and
# runs both; $1 names the step.
consumers_by_cmake() {
  local step=$1 dir="$work/$1"
  shift
  cmake -S "$root/tests/packaging" -B "$dir" "$@" > "$dir.log" 2>&1 &&
    cmake --build "$dir" >> "$dir.log" 2>&1 || { cat "$dir.log"; fail "$step: find_package(kvconfigd)"; }
  mkdir -p "$dir/out" "$dir/out-c"
  "$dir/kvconfigd_consumer" "$dir/out" || fail "$step: the C++ consumer"
  "$dir/kvconfigd_consumer_c" "$dir/out-c" || fail "$step: the C consumer"
}

# Builds the consumers with the flags of pkg-config kvconfigd (extra compiler arguments given)
# and runs both; $1 names the step.
consumers_by_pkg_config() {
  local step=$1 flags
  shift
  flags=$(pkg-config --cflags --libs kvconfigd) || fail "$step: pkg-config kvconfigd"
  mkdir -p "$work/$step/out" "$work/$step/out-c"
  # shellcheck disable=SC2086  # the flags are words
  c++ -std=c++17 -Wall -Wextra -Werror "$root/tests/packaging/consumer.cpp" $flags "$@" \
    -o "$work/$step/consumer" || fail "$step: building the C++ consumer with pkg-config"
  # shellcheck disable=SC2086
  cc -std=c99 -Wall -Wextra -Werror "$root/tests/packaging/consumer.c" $flags "$@" \
    -o "$work/$step/consumer_c" || fail "$step: building the C consumer with pkg-config"
  "$work/$step/consumer" "$work/$step/out" || fail "$step: the C++ consumer"
  "$work/$step/consumer_c" "$work/$step/out-c" || fail "$step: the C consumer"
}

# ---- 1. staging prefix ----
[ -f "$build/cmake_install.cmake" ] || fail "no build in $build (scripts/test.sh makes one)"
stage="$work/stage"
cmake --install "$build" --prefix "$stage" > "$work/install.log"
for file in include/kvconfigd.h bin/kvconfig share/man/man1/kvconfig.1 \
            share/bash-completion/completions/kvconfig; do
  [ -e "$stage/$file" ] || fail "cmake --install left out $file"
done
libdir=$(find "$stage" -name libkvconfigd.so -printf '%h\n' | head -n 1)
[ -n "$libdir" ] || fail "cmake --install left out libkvconfigd.so"
for file in libkvconfigd.so.0 kvconfig/libutilsdll.so.0 kvconfig/libwinapi.so.0 \
            pkgconfig/kvconfigd.pc cmake/kvconfigd/kvconfigdConfig.cmake \
            cmake/kvconfigd/kvconfigdTargets.cmake; do
  [ -e "$libdir/$file" ] || fail "cmake --install left out $file"
done
"$stage/bin/kvconfig" --help > /dev/null || fail "the staged kvconfig does not run"
say "staged install: libraries, header, tool, manual page, pkg-config and CMake files in place"
consumers_by_cmake staged-cmake -DCMAKE_PREFIX_PATH="$stage"
PKG_CONFIG_PATH="$libdir/pkgconfig" consumers_by_pkg_config staged-pkg-config \
  -Wl,-rpath,"$libdir"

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

# ---- 2. the Debian packages, from a clean copy ----
source_copy="$work/deb/kvconfig"
mkdir -p "$source_copy"
# What git tracks, and new files it does not ignore: the tree as it is, without build folders.
git -C "$root" ls-files -z --cached --others --exclude-standard |
  (cd "$root" && tar --null -T - -cf -) | tar -xf - -C "$source_copy"
deb_start=$(date +%s)
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
options="parallel=$jobs"
[ "${KVCONFIG_DEB_CHECK:-0}" = 1 ] || options="nocheck $options"
(cd "$source_copy" && DEB_BUILD_OPTIONS="$options" dpkg-buildpackage -us -uc -b) \
  > "$work/dpkg-buildpackage.log" 2>&1 ||
  { tail -n 60 "$work/dpkg-buildpackage.log"; fail "dpkg-buildpackage -us -uc -b"; }
packages=(libkvconfigd0 libkvconfigd-dev kvconfig)
debs=()
for package in "${packages[@]}"; do
  deb=$(ls "$work"/deb/"${package}"_*.deb)
  debs+=("$deb")
done
say "dpkg-buildpackage -us -uc -b ($options): $(cd "$work/deb" && ls ./*.deb | tr '\n' ' ')in $(($(date +%s) - deb_start)) s"
changes=$(ls "$work"/deb/*.changes)
if command -v lintian > /dev/null; then
  # The tags themselves decide (an overridden one is shown, with its reason, but passes).
  lintian --display-info --show-overrides --fail-on none "$changes" > "$work/lintian.txt" 2>&1 ||
    { cat "$work/lintian.txt"; fail "lintian could not check the packages"; }
  grep -v 'running with root privileges' "$work/lintian.txt" | sed 's/^/  /' || true
  say "lintian: $(grep -c '^E:' "$work/lintian.txt") errors, $(grep -c '^W:' "$work/lintian.txt") warnings, $(grep -c '^I:' "$work/lintian.txt") info, $(grep -c '^O:' "$work/lintian.txt") overridden (debian/*.lintian-overrides says why)"
  ! grep -q '^[EW]:' "$work/lintian.txt" || fail "lintian found errors or warnings"
else
  say "no lintian on this machine: the packages were not checked (scripts/setup.sh --test installs it)"
fi
unpacked="$work/unpacked"
for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$unpacked"
done
multiarch_dir="usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
soname=$(objdump -p "$unpacked/$multiarch_dir/libkvconfigd.so.0" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libkvconfigd.so.0 ] || fail "the library's soname is '$soname', not libkvconfigd.so.0"
# Only the header's functions are defined by a library that every program may meet.
for lib in "$unpacked/$multiarch_dir"/*.so*; do
  [ -L "$lib" ] && continue
  win32=$(nm -D --defined-only "$lib" | awk '{ print $NF }' | grep -E '^(Reg.*W|GetLastError)$' || true)
  [ -z "$win32" ] || fail "$(basename "$lib") in the global library folder defines $(echo $win32)"
  exported=$(nm -D --defined-only "$lib" | awk '{ print $NF }' | sort | tr '\n' ' ')
  say "$(basename "$lib"): SONAME $soname, defines: $exported"
done

# ---- 3. installed ----
sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then
  if sudo -n true 2> /dev/null; then
    sudo_cmd="sudo -n"
  else
    say "not root and no sudo: the packages were built but not installed"
    exit 0
  fi
fi
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q 'install ok installed'; then
    fail "$package is installed already; not touching it"
  fi
done
if [ -e /var/lib/kvconfig ]; then
  # Purging would take that store with it.
  say "/var/lib/kvconfig holds root's store already: the packages were built but not installed"
  exit 0
fi
purge() {
  $sudo_cmd dpkg --purge "${packages[@]}" > "$work/dpkg-purge.log" 2>&1
}
if ! $sudo_cmd dpkg -i "${debs[@]}" > "$work/dpkg.log" 2>&1; then
  cat "$work/dpkg.log"
  # A failed install (a missing dependency) leaves the packages half there: take them away.
  purge || true
  fail "dpkg -i"
fi
checks=()
(
  set -e
  unset PKG_CONFIG_PATH
  consumers_by_pkg_config installed-pkg-config
  consumers_by_cmake installed-cmake
) || checks+=("the consumers of the installed -dev")
# The tool's version (the tool prints "kvconfig VERSION").
version=$(dpkg-query -W -f='${Version}' kvconfig)
if /usr/bin/kvconfig --version > "$work/version.txt" 2>&1; then
  grep -qx "kvconfig ${version%%-*}" "$work/version.txt" ||
    checks+=("kvconfig --version printed '$(cat "$work/version.txt")', not kvconfig ${version%%-*}")
  say "installed: $(cat "$work/version.txt")"
else
  checks+=("kvconfig --version: $(head -c 300 "$work/version.txt")")
fi
if command -v man > /dev/null && ! man -w kvconfig > /dev/null 2>&1; then
  checks+=("man -w kvconfig")
fi
# Root's default store is the machine's one, made on the first write in the package's 0700
# folder.
if [ -z "$sudo_cmd" ]; then
  env -u KVCONFIG_REGISTRY /usr/bin/kvconfig reg import "$root/examples/client_registry.reg" \
    > "$work/root-store.txt" 2>&1 || checks+=("kvconfig reg import as root: $(cat "$work/root-store.txt")")
  [ -f /var/lib/kvconfig/registry.db ] || checks+=("root's import did not make /var/lib/kvconfig/registry.db")
  [ "$(stat -c %a /var/lib/kvconfig)" = 700 ] || checks+=("/var/lib/kvconfig is not mode 0700")
fi
purge || { cat "$work/dpkg-purge.log"; fail "dpkg --purge"; }
for package in "${packages[@]}"; do
  dpkg-query -W "$package" > /dev/null 2>&1 && checks+=("dpkg still lists $package after the purge")
done
[ ! -e /usr/bin/kvconfig ] || checks+=("the purge left /usr/bin/kvconfig")
[ ! -e /var/lib/kvconfig ] || checks+=("the purge left /var/lib/kvconfig")
if [ ${#checks[@]} -gt 0 ]; then
  printf 'package.sh: FAILED: %s\n' "${checks[@]}" >&2
  exit 1
fi
say "dpkg -i of ${packages[*]}; consumers with pkg-config and find_package; kvconfig --version; man -w kvconfig; root's store in /var/lib/kvconfig; dpkg --purge: ok"
