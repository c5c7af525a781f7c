#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, ASan+UBSan) in their own build folder and runs
# each for a fixed number of inputs from its seed corpus. Fails on the first crash, leak,
# sanitizer report or time-out. KVCONFIG_FUZZ_SCALE multiplies the run counts (default 1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KVCONFIG_FUZZ_BUILD_DIR:-$root/build-rel-fuzz}"
scale="${KVCONFIG_FUZZ_SCALE:-1}"
cc="${CC_FUZZ:-clang}"
cxx="${CXX_FUZZ:-clang++}"

# The compilers are taken when the folder is first configured.
CC="$cc" CXX="$cxx" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKVCONFIG_WERROR=ON -DKVCONFIG_FUZZ=ON -DKVCONFIG_TESTS=OFF -DKVCONFIG_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_import fuzz_export fuzz_reg_reader fuzz_protected_text

work=$(mktemp -d "${TMPDIR:-/tmp}/kvfuzz-run-XXXXXX")
trap 'rm -rf "$work"' EXIT

# target  runs  options
targets=(
  "fuzz_import         20000 -dict=$root/fuzz/import.dict -max_len=16384"
  "fuzz_export         10000 -dict=$root/fuzz/import.dict -max_len=16384"
  "fuzz_reg_reader    300000 -max_len=16384"
  "fuzz_protected_text 2000000 -max_len=4096"
)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
# The targets run side by side; each is reported when all are done.
pids=()
for row in "${targets[@]}"; do
  read -r name runs options <<<"$row"
  seeds="$root/fuzz/corpus/${name#fuzz_}"
  mkdir -p "$work/$name"
  (
    start=$(date +%s)
    # shellcheck disable=SC2086  # the options are words
    "$build/fuzz/$name" $options -runs=$((runs * scale)) -seed=1 -timeout=25 \
        -artifact_prefix="$work/$name-" "$work/$name" "$seeds" >"$work/$name.log" 2>&1
    code=$?
    echo "$(($(date +%s) - start))" >"$work/$name.seconds"
    exit $code
  ) &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  read -r name _ <<<"${targets[$i]}"
  if wait "${pids[$i]}"; then
    echo "$name: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$name.log" | tail -1 | tr -s ' ')" \
         "($(cat "$work/$name.seconds") s)"
  else
    echo "$name: FAILED, its last lines and the input that failed:" >&2
    tail -n 60 "$work/$name.log" >&2
    for artifact in "$work/$name-"*; do
      [ -e "$artifact" ] && { echo "--- $artifact" >&2; xxd "$artifact" | head -40 >&2; }
    done
    status=1
  fi
done
exit $status
