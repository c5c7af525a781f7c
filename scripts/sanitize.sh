#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer (every report
# fatal, leak checking on) in its own build folder and runs it with ctest. Passes only with zero
# sanitizer reports and zero leaks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KVCONFIG_SANITIZE_BUILD_DIR:-$root/build-rel-sanitize}"
cc="${CC_SANITIZE:-clang}"
cxx="${CXX_SANITIZE:-clang++}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

# The compilers are taken when the folder is first configured.
CC="$cc" CXX="$cxx" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKVCONFIG_WERROR=ON -DKVCONFIG_BENCH=OFF \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
      -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j"$(nproc)"

# Every report ends the process with an error, so that ctest counts it as a failure; the
# reports also go to files, so that a test that expects a failing child cannot hide one.
logs="$build/sanitizer-reports"
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:log_path=$logs/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan"
export LSAN_OPTIONS="log_path=$logs/lsan"
# Tests that wait for a tool process allow this many times their usual time.
export KVCONFIG_TEST_TIME_SCALE=10
status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 || status=$?
if compgen -G "$logs/*" >/dev/null; then
  echo "sanitizer reports:" >&2
  for report in "$logs"/*; do
    echo "--- $report" >&2
    head -n 40 "$report" >&2
  done
  status=1
fi
exit $status
