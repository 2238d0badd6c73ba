#!/usr/bin/env bash
# Runs the Windows build's engine tests (updater_tests.exe under Wine) many
# times in a row while two busy loops keep the processor occupied, each run
# under the tests' watchdog: a run that hangs is stopped with the test under
# way and every thread's backtrace in its log. Prints one line per run and the
# figures at the end; exits non-zero when any run failed or hung.
#
# Usage: stress-windows.sh [RUNS] [GTEST_FILTER]   (default 20 runs, every test)
# Expects the Windows build in build/windows (WINDOWS_BUILD= to override), as
# scripts/test.sh leaves it. Logs go to build/stress/run-<n>.log.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
runs=${1:-20}
filter=${2:-*}
build=${WINDOWS_BUILD:-build/windows}
program="$build/updater/updater_tests.exe"
[ -f "$program" ] || { echo "stress-windows.sh: $program missing: build the Windows tree first" >&2; exit 2; }
logs=build/stress
mkdir -p "$logs"
source ./scripts/wine-env.sh

busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_busy EXIT
for _ in 1 2; do
  (while :; do :; done) &
  busy+=($!)
done

failed=0
hung=0
times=()
for i in $(seq 1 "$runs"); do
  log="$logs/run-$i.log"
  start=$(date +%s.%N)
  status=0
  python3 scripts/watchdog.py --timeout 600 -- wine "$program" --gtest_filter="$filter" >"$log" 2>&1 || status=$?
  seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  times+=("$seconds")
  tests=$(grep -c '^\[       OK \]' "$log" || true)
  if [ "$status" -eq 124 ]; then
    hung=$((hung + 1))
    echo "run $i: HUNG after $seconds s ($(grep -m1 'the test under way' "$log" || true)); see $log"
  elif [ "$status" -ne 0 ]; then
    failed=$((failed + 1))
    echo "run $i: FAILED (status $status) in $seconds s; see $log"
  else
    printf 'run %d: passed %d tests in %.1f s\n' "$i" "$tests" "$seconds"
  fi
done

sorted=$(printf '%s\n' "${times[@]}" | sort -n)
printf 'runs %d, passed %d, failed %d, hung %d; seconds per run: min %.1f, median %.1f, max %.1f\n' \
  "$runs" $((runs - failed - hung)) "$failed" "$hung" \
  "$(echo "$sorted" | head -1)" "$(echo "$sorted" | sed -n "$(((runs + 1) / 2))p")" "$(echo "$sorted" | tail -1)"
[ "$failed" -eq 0 ] && [ "$hung" -eq 0 ]
