#!/usr/bin/env bash
# Runs every test suite and prints each suite's summary; exits non-zero when any
# suite fails. Called by `make test` after the build.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
failed=()

suite() {
  local name=$1; shift
  echo "=== $name"
  if "$@"; then echo "=== $name: ok"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

# Native unit and integration tests, and the end-to-end runs of the real
# application under Xvfb (tests/e2e), which leave their figures in build/e2e.
rm -f "$BUILD_DIR"/e2e/*-figures.txt
suite native ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"

# The page: unit tests, then the browser suite against a fake native side.
if [ -f web/package.json ]; then
  suite web-unit npm --prefix web run --silent test
  if grep -q '"e2e"' web/package.json; then suite web-e2e npm --prefix web run --silent e2e; fi
fi

# Benchmarks print their figures; they never fail the run on a number.
echo "=== benchmarks (figures only)"
"$BUILD_DIR/tests/benchmarks" --benchmark_min_time=0.05 2>&1 || echo "benchmarks did not run to the end"
for f in "$BUILD_DIR"/e2e/*-figures.txt; do [ -f "$f" ] && cat "$f"; done

if ((${#failed[@]})); then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
