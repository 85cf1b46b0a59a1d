#!/usr/bin/env bash
# Runs the native unit suite, Vitest and the Playwright suite together, round
# after round, while a CPU hog keeps every core busy, and prints each test that
# failed at least once with how often. A test that fails only by chance fails
# here sooner or later; it is then fixed at its cause (wait for the condition,
# hold the fake, inject a clock), never by a longer sleep or a retry. So nothing
# is retried: Playwright runs with --retries=0, and a test that would have
# needed its second try counts as failed.
#
#   scripts/stress.sh [build folder]
#   STRESS_ROUNDS  rounds (default 3)
#   STRESS_HOG     busy workers beside the suites (default: two per core; 0: none)
#   STRESS_JOBS    ctest -j (default: the number of cores)
# Called by `make stress` after the build. Exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
ROUNDS=${STRESS_ROUNDS:-3}
CORES=$(nproc)
HOG=${STRESS_HOG:-$((CORES * 2))}
JOBS=${STRESS_JOBS:-$CORES}
OUT="$BUILD_DIR/stress"
rm -rf "$OUT"
mkdir -p "$OUT"
FAILS="$OUT/failures.txt"
: >"$FAILS"

hog_pids=()
stop_hog() {
  local p
  for p in "${hog_pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${hog_pids[@]}"; do wait "$p" 2>/dev/null; done
  hog_pids=()
}
trap stop_hog EXIT
trap 'exit 130' INT TERM

start_hog() {
  ((HOG > 0)) || return 0
  if command -v stress-ng >/dev/null 2>&1; then
    stress-ng --cpu "$HOG" --cpu-method all --quiet &
    hog_pids+=($!)
  else
    local i
    for ((i = 0; i < HOG; i++)); do
      bash -c 'while :; do :; done' &
      hog_pids+=($!)
    done
  fi
}

# Each suite's failures as one "<suite>: <test>" line each, appended to $FAILS.
native_round() {
  local log=$1/native.log
  ctest --test-dir "$BUILD_DIR" -E '^e2e\.' -j "$JOBS" --output-on-failure >"$log" 2>&1
  sed -n '/The following tests FAILED/,$p' "$log" |
    sed -nE 's/^[[:space:]]*[0-9]+ - (.+) \(([^)]*)\)$/native: \1 (\2)/p' >>"$1/failures"
  grep -q 'tests passed' "$log" || echo "native: (the suite did not finish; see $log)" >>"$1/failures"
}

vitest_round() {
  local json=$1/vitest.json
  (cd web && npx vitest run --reporter=dot --reporter=json --outputFile.json="$PWD/../$json") >"$1/vitest.log" 2>&1
  if [ ! -s "$json" ]; then
    echo "vitest: (no report; see $1/vitest.log)" >>"$1/failures"
    return
  fi
  jq -r '.testResults[] | (.name | sub(".*/web/"; "")) as $file |
    ((.assertionResults[] | select(.status == "failed") | "vitest: \($file) > \(.fullName)"),
     (select(.status == "failed" and (.assertionResults | length) == 0) | "vitest: \($file) (did not load)"))' \
    "$json" >>"$1/failures"
}

playwright_round() {
  local json=$1/playwright.json
  (cd web && PLAYWRIGHT_JSON_OUTPUT_NAME="$PWD/../$json" npx playwright test --retries=0 --reporter=dot,json \
    --output="$PWD/../$1/playwright-results") >"$1/playwright.log" 2>&1
  if [ ! -s "$json" ]; then
    echo "playwright: (no report; see $1/playwright.log)" >>"$1/failures"
    return
  fi
  jq -r '[.. | objects | select(has("specs")) | .specs[] | select(.ok == false) | "playwright: \(.file) > \(.title)"] |
    .[]' "$json" >>"$1/failures"
  jq -r '.errors[]? | "playwright: (error outside a test) \(.message // "" | split("\n")[0])"' "$json" >>"$1/failures"
}

echo "[stress] $ROUNDS rounds of native + Vitest + Playwright at once, beside $HOG busy workers on $CORES cores"
start_hog
for ((r = 1; r <= ROUNDS; r++)); do
  dir="$OUT/round-$r"
  mkdir -p "$dir"
  : >"$dir/failures"
  started=$SECONDS
  native_round "$dir" &
  n=$!
  vitest_round "$dir" &
  v=$!
  playwright_round "$dir" &
  p=$!
  wait $n $v $p
  load=$(cut -d' ' -f1 /proc/loadavg)
  if [ -s "$dir/failures" ]; then
    echo "[stress] round $r: $(wc -l <"$dir/failures") failed in $((SECONDS - started)) s (load $load)"
    sed 's/^/  /' "$dir/failures"
  else
    echo "[stress] round $r: clean in $((SECONDS - started)) s (load $load)"
  fi
  cat "$dir/failures" >>"$FAILS"
done
stop_hog

if [ -s "$FAILS" ]; then
  echo "[stress] failed at least once (count, test); logs in $OUT:"
  sort "$FAILS" | uniq -c | sort -rn
  exit 1
fi
echo "[stress] all $ROUNDS rounds clean"
