#!/usr/bin/env bash
# Checks that `make build` does nothing on a built tree that did not change,
# and that one changed page source and one changed native source are each
# picked up: the page is built again and only the programs that embed it are
# linked again; the native source is compiled again. Prints how long each
# build took (figures, never a pass/fail on a number). It edits the two sources
# in place and puts them back on every exit path, then builds once more, so it
# runs alone: `make test` runs it before the other suites.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
PAGE_SRC=web/index.html
NATIVE_SRC=src/main.cpp
APP=$BUILD_DIR/app/zudozudevu
UNIT=$BUILD_DIR/tests/unit_tests
BLOB=$BUILD_DIR/generated/assets.bin
STAMP=web/dist/.zz-built
MAIN_OBJ=$BUILD_DIR/CMakeFiles/zudozudevu.dir/src/main.cpp.o
LOG=$BUILD_DIR/test-logs/incremental-build.log
mkdir -p "$(dirname "$LOG")"
: >"$LOG"

for f in "$APP" "$UNIT" "$BLOB" "$STAMP" "$MAIN_OBJ"; do
  [ -e "$f" ] || { echo "incremental: $f is missing: build first (make build)"; exit 1; }
done

saved=$(mktemp -d "${TMPDIR:-/tmp}/zz-build-check-XXXXXX")
cp "$PAGE_SRC" "$NATIVE_SRC" "$saved/"
restore() {
  local code=$?
  cat "$saved/$(basename "$PAGE_SRC")" >"$PAGE_SRC"
  cat "$saved/$(basename "$NATIVE_SRC")" >"$NATIVE_SRC"
  rm -rf "$saved"
  exit $code
}
trap restore EXIT
trap 'exit 130' INT TERM

failed=0
fail() {
  echo "incremental: FAILED: $*"
  failed=1
}
mtime() { stat -c %.9Y "$1"; }
snapshot() { for f in "$APP" "$UNIT" "$BLOB" "$STAMP" "$MAIN_OBJ"; do echo "$f $(mtime "$f")"; done; }
changed() { # <before snapshot> <file>: whether the file was written since
  [ "$(grep -F "$2 " <<<"$1" | cut -d' ' -f2)" != "$(mtime "$2")" ]
}
build() { # <what>: runs make build, prints its time
  local t0 t1
  t0=$(date +%s.%N)
  if ! make --no-print-directory build BUILD_DIR="$BUILD_DIR" >>"$LOG" 2>&1; then
    echo "incremental: make build failed ($1); see $LOG"
    tail -20 "$LOG"
    exit 1
  fi
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" -v w="$1" 'BEGIN { printf "[figures] make build, %s: %.1f s\n", w, b - a }'
}

# Nothing changed: nothing is built, compiled or linked.
before=$(snapshot)
build "nothing changed"
for f in "$APP" "$UNIT" "$BLOB" "$STAMP" "$MAIN_OBJ"; do
  changed "$before" "$f" && fail "$f was written although nothing changed"
done

# One page source: the page, its asset table and the programs that embed it.
marker="zz-build-check-$$"
echo "<!-- $marker -->" >>"$PAGE_SRC"
before=$(snapshot)
build "one page source changed"
grep -q "$marker" web/dist/index.html || fail "the built page does not have the change"
changed "$before" "$BLOB" || fail "the asset table was not made again"
changed "$before" "$APP" || fail "the application was not linked again"
changed "$before" "$UNIT" && fail "the unit tests were linked again, though they do not embed the page"
changed "$before" "$MAIN_OBJ" && fail "main.cpp was compiled again for a page change"

# One native source: compiled again; the page is left alone.
echo "// $marker" >>"$NATIVE_SRC"
before=$(snapshot)
build "one native source changed"
changed "$before" "$MAIN_OBJ" || fail "the changed native source was not compiled again"
changed "$before" "$APP" || fail "the application was not linked again"
changed "$before" "$STAMP" && fail "the page was built again for a native change"
changed "$before" "$BLOB" && fail "the asset table was made again for a native change"

# Both put back, and the tree built as it was.
cat "$saved/$(basename "$PAGE_SRC")" >"$PAGE_SRC"
cat "$saved/$(basename "$NATIVE_SRC")" >"$NATIVE_SRC"
build "both put back"
grep -q "$marker" web/dist/index.html && fail "the built page still has the change"

((failed == 0)) && echo "incremental: ok"
exit $failed
