#!/usr/bin/env bash
# Runs every test suite and prints each suite's summary; exits non-zero when any
# suite fails. Called by `make test` after the build.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
failed=()

LOGS="$BUILD_DIR/test-logs"
mkdir -p "$LOGS"

# suite <name> <command...>: runs one suite, its output shown and kept in
# $LOGS/<name>.log so that the end of the run can repeat what went wrong.
suite() {
  local name=$1; shift
  echo "=== $name"
  if "$@" 2>&1 | tee "$LOGS/$name.log"; then echo "=== $name: ok"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

# What a failed suite said about its failures, repeated after the figures so
# that the last screen of a long run shows it.
failure_digest() {
  local log="$LOGS/$1.log"
  echo "--- $1: what failed"
  case $1 in
    native) sed -n '/The following tests FAILED/,$p' "$log" | head -40 ;;
    incremental) grep -E 'FAILED|failed' "$log" | head -20 ;;
    web-lint) grep -v '^\s*$' "$log" | head -40 ;;
    web-*) sed -n '/^  1) /,$p' "$log" | grep -v '^\s*at ' | head -80 ;;
  esac
}

# House style of the native sources (.clang-format).
suite format bash scripts/check-format.sh

# An unchanged tree builds nothing; a changed page or native source is picked
# up. It edits two sources and builds, so it runs before anything uses the build.
suite incremental bash scripts/incremental-build-test.sh "$BUILD_DIR"

# Native unit and integration tests, and the end-to-end runs of the real
# application under Xvfb (tests/e2e), which leave their figures in build/e2e.
rm -f "$BUILD_DIR"/e2e/*-figures.txt
suite native ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"

# The page: unit tests, then the browser suite against a fake native side.
if [ -f web/package.json ]; then
  suite web-unit npm --prefix web run --silent test
  suite web-lint npm --prefix web run --silent lint
  if grep -q '"e2e"' web/package.json; then suite web-e2e npm --prefix web run --silent e2e; fi
fi

# Benchmarks print their figures; they never fail the run on a number.
echo "=== benchmarks (figures only)"
"$BUILD_DIR/tests/benchmarks" --benchmark_min_time=0.05 2>&1 || echo "benchmarks did not run to the end"
for f in "$BUILD_DIR"/e2e/*-figures.txt; do [ -f "$f" ] && cat "$f"; done

if ((${#failed[@]})); then
  for f in "${failed[@]}"; do failure_digest "$f"; done
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
