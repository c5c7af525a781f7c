#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need (skipped when all are there).
set -euo pipefail
packages=(build-essential cmake pkg-config libtinyxml-dev libsqlite3-dev sqlite3 libssl-dev
          libgtest-dev libgmock-dev libbenchmark-dev wine64
          clang libclang-rt-14-dev valgrind)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
