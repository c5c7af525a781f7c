#!/bin/bash
# Runs one Windows program under Wine for ctest: wine_run.sh WINE PROGRAM [ARGUMENTS...].
#
# Now and then the Wine loader ends with a failure status before the program has written a
# single byte (a start that never reached the program's main). Such a start is tried again, up
# to three times, and each retry is said on stderr, so it stays in the case's output. A program
# that ran and wrote anything keeps its status: a failing case is never run a second time.
wine=$1
shift
out=$(mktemp "${TMPDIR:-/tmp}/wine_run.XXXXXX") || exit 70
err=$(mktemp "${TMPDIR:-/tmp}/wine_run.XXXXXX") || exit 70
flush() {
  cat "$out"
  cat "$err" >&2
  rm -f "$out" "$err"
}
# A case stopped for its time still shows what it printed.
child=
trap '[ -n "$child" ] && kill "$child" 2>/dev/null; flush; exit 124' TERM INT
tries=3
for ((try = 1; ; ++try)); do
  "$wine" "$@" >"$out" 2>"$err" </dev/null &
  child=$!
  wait "$child"
  status=$?
  child=
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$try" -ge "$tries" ]; then
    break
  fi
  echo "wine_run: Wine ended with status $status before $(basename "$1") wrote anything" \
    "(start $try of $tries); starting it again" >&2
  sleep 1
done
flush
exit "$status"
