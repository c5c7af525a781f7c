#!/usr/bin/env bash
# Installs the Debian packages this tree needs (nothing when all are there).
#
#   scripts/setup.sh           what building and running the tool needs: Build-Depends of
#                              debian/control without debhelper and the test libraries (<!nocheck>)
#   scripts/setup.sh --test    all of Build-Depends, and the packages only the test legs use
#                              (Wine, MinGW, clang and its sanitizer runtime, Valgrind, lintian, ...)
#   --print                    prints the package names instead of installing them
#
# debian/control is the one list of build packages; the test-only list is below.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

mode=build
print=0
for arg in "$@"; do
  case "$arg" in
    --test) mode=test ;;
    --print) print=1 ;;
    *) echo "usage: scripts/setup.sh [--test] [--print]" >&2; exit 64 ;;
  esac
done

# The packages the test legs need besides Build-Depends: the compilers of the Windows leg and
# of the fuzz and sanitizer legs, Wine, Valgrind, the package checks, the benchmarks.
test_only=(g++-mingw-w64-x86-64-posix wine64 clang valgrind lintian
           libbenchmark-dev python3 sqlite3 man-db)

# Build-Depends of debian/control, one name a line: the first of alternatives, without version,
# architecture and profile; debhelper-compat is debhelper. In build mode the packages marked
# <!nocheck> and debhelper are left out.
build_depends() {
  awk -v mode="$mode" '
    /^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, ""); }
    on && /^[^ \t]/ && !/^Build-Depends:/ { on = 0 }
    on { text = text " " $0 }
    END {
      n = split(text, items, ",")
      for (i = 1; i <= n; i++) {
        item = items[i]
        if (mode == "build" && item ~ /<[^>]*!nocheck/) continue
        sub(/\|.*/, "", item)
        gsub(/\([^)]*\)|\[[^]]*\]|<[^>]*>/, "", item)
        gsub(/[ \t]/, "", item)
        if (item == "") continue
        if (item == "debhelper-compat") { if (mode == "build") continue; item = "debhelper" }
        print item
      }
    }' "$root/debian/control"
}

packages=(build-essential)
mapfile -t -O 1 packages < <(build_depends)
if [ "$mode" = test ]; then
  packages+=("${test_only[@]}")
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
updated=0
install_missing() {
  local missing=() p
  for p in "$@"; do
    installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ $updated -eq 0 ]; then
    $sudo_cmd apt-get update -qq
    updated=1
  fi
  # The build's packages without their recommendations (documentation and the like); the test
  # legs take what Debian recommends, as Wine needs.
  local lean=()
  [ "$mode" = build ] && lean=(--no-install-recommends)
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${lean[@]}" "${missing[@]}"
}

if [ $print -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  # The sanitizer runtime goes with the clang that is installed (or would be).
  [ "$mode" = test ] && command -v clang >/dev/null &&
    echo "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
  exit 0
fi
install_missing "${packages[@]}"
if [ "$mode" = test ]; then
  # The sanitizer and fuzzer runtime of the installed clang, named from its version.
  install_missing "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
fi
