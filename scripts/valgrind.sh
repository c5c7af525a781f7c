#!/usr/bin/env bash
# Runs the tool's tests (tests/tool) under Valgrind memcheck, the tool processes that they start
# included. Passes only with zero memory errors and zero definite leaks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KVCONFIG_VALGRIND_BUILD_DIR:-$root/build-rel-valgrind}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVCONFIG_WERROR=ON \
      -DKVCONFIG_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tool_tests kvconfig

logs="$build/valgrind-logs"
rm -rf "$logs"
mkdir -p "$logs"
# Each process (the test program and every tool it starts) writes its own log; only the
# project's programs are traced, not the system's programs a test may start (shells, Wine). The
# tests run in shards side by side (each test has its own scratch folder).
shards="${KVCONFIG_VALGRIND_SHARDS:-$(( $(nproc) > 2 ? $(nproc) / 2 : 1 ))}"
# Tests that wait for a tool process allow this many times their usual time.
export KVCONFIG_TEST_TIME_SCALE=20
pids=()
for ((shard = 0; shard < shards; shard++)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
           --errors-for-leak-kinds=definite --show-leak-kinds=definite \
           --trace-children=yes --trace-children-skip='/usr/*,/bin/*,/sbin/*,/lib/*,/lib64/*' \
           --child-silent-after-fork=yes --num-callers=30 \
           --log-file="$logs/memcheck.%p.log" \
           "$build/tests/tool_tests" --gtest_brief=1 >"$logs/shard$shard.out" 2>&1 &
  pids+=($!)
done
status=0
for ((shard = 0; shard < shards; shard++)); do
  if ! wait "${pids[$shard]}"; then
    status=1
    cat "$logs/shard$shard.out" >&2
  fi
done

# A tool process whose own errors made it exit with 99 may have been expected to fail by its
# test; the logs are the verdict.
errors=0
for log in "$logs"/memcheck.*.log; do
  summary=$(grep -E 'ERROR SUMMARY: [0-9]+' "$log" | tail -1 || true)
  definite=$(grep -E 'definitely lost: [0-9,]+ bytes' "$log" | tail -1 || true)
  if [[ "$summary" != *"ERROR SUMMARY: 0 errors"* ]] ||
     { [ -n "$definite" ] && [[ "$definite" != *"definitely lost: 0 bytes"* ]]; }; then
    echo "--- $log" >&2
    grep -E -A30 '^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Mismatched|Source and|[0-9,]+ bytes in [0-9,]+ blocks are definitely)' "$log" | head -n 80 >&2 || true
    errors=$((errors + 1))
  fi
done
processes=$(find "$logs" -name 'memcheck.*.log' | wc -l)
echo "valgrind: $processes processes checked, $errors with errors or definite leaks"
if [ $errors -gt 0 ] || [ $status -ne 0 ]; then
  exit 1
fi
