# Two commands: `make run` starts the application, `make test` runs every suite.
# Both install what a fresh machine lacks first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps web configure build run test test-native test-web bench stress tsan asan clean

all: build

deps:
	@bash scripts/install-deps.sh

# The page is compiled into the executable, so it is built first, and only when
# something it is built from changed since the last build: its sources, the
# lock file or the build configuration. Folders count too, so an added or a
# removed file is noticed. (The build also type-checks the browser tests.)
WEB_INPUTS := $(shell find web/src web/public web/scripts web/e2e -print 2>/dev/null) \
  $(wildcard web/index.html web/package.json web/package-lock.json web/vite.config.ts \
             web/tsconfig.json web/playwright.config.ts)
WEB_STAMP := web/dist/.zz-built

web: $(if $(wildcard web/package.json),$(WEB_STAMP))

$(WEB_STAMP): $(WEB_INPUTS) | deps
	@npm --prefix web run --silent build
	@touch $@

# CMake is run here only for a new build folder, other flags or another
# generator; afterwards the build runs it again by itself whenever one of its
# files changed. Ninja when the machine has it (install-deps installs it): with
# nothing changed it answers in a fraction of a second, where the recursive
# Makefiles walk every target for seconds. A folder made by the other generator
# is configured afresh (its objects are rebuilt, from ccache when present).
CMAKE_STAMP := $(BUILD_DIR)/.zz-cmake-flags
configure: deps
	@gen=$$(command -v ninja >/dev/null 2>&1 && echo Ninja || echo 'Unix Makefiles'); \
	want="$$gen $(CMAKE_FLAGS)"; \
	if [ ! -f $(BUILD_DIR)/CMakeCache.txt ] || [ "$$(cat $(CMAKE_STAMP) 2>/dev/null)" != "$$want" ]; then \
	  rm -rf $(BUILD_DIR)/CMakeCache.txt $(BUILD_DIR)/CMakeFiles; \
	  cmake -S . -B $(BUILD_DIR) -G "$$gen" $(CMAKE_FLAGS) >/dev/null && echo "$$want" >$(CMAKE_STAMP); fi

build: web configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -x $(BUILD_DIR)/app/zudozudevu ]; then exec $(BUILD_DIR)/app/zudozudevu; \
	else echo "the desktop shell is not part of this build yet"; exit 1; fi

test: build
	@bash scripts/run-tests.sh $(BUILD_DIR)

bench: build
	@$(BUILD_DIR)/tests/benchmarks

# The native unit suite, Vitest and Playwright at once, several rounds, beside
# a CPU hog; lists every test that failed at least once (scripts/stress.sh).
stress: build
	@bash scripts/stress.sh $(BUILD_DIR)

# Thread-sanitised build of the core and its unit tests (not part of `make test`).
tsan: deps
	@cmake --preset tsan >/dev/null && cmake --build build-tsan -j $(JOBS) --target unit_tests
	@TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/unit_tests --gtest_brief=1

# Address- and undefined-behaviour-sanitised build of the core, and the native
# unit suite run on it through CTest (not part of `make test`). Undefined
# behaviour ends the process that meets it. Memory errors and leaks of every
# sanitised program the tests start (zz-dispatch, corvane, the fakes) are
# written to build-asan/sanitizer-logs, where a child's report cannot vanish
# into a pipe; any report there fails the run.
ASAN_LOGS = $(CURDIR)/build-asan/sanitizer-logs
asan: deps
	@cmake --preset asan >/dev/null && cmake --build build-asan -j $(JOBS) --target unit_tests
	@rm -rf $(ASAN_LOGS) && mkdir -p $(ASAN_LOGS)
	@ASAN_OPTIONS=detect_leaks=1:log_path=$(ASAN_LOGS)/report UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$(ASAN_LOGS)/report \
	  ctest --test-dir build-asan -E '^e2e\.' -j $(JOBS) --output-on-failure; status=$$?; \
	  if [ -n "$$(ls -A $(ASAN_LOGS))" ]; then \
	    echo "sanitizer reports in $(ASAN_LOGS):"; head -n 30 $(ASAN_LOGS)/*; exit 1; fi; \
	  exit $$status

clean:
	@rm -rf $(BUILD_DIR) build-tsan build-asan build-debug web/dist
