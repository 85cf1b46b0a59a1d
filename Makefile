# Two commands: `make run` starts the application, `make test` runs every suite.
# Both install what a fresh machine lacks first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps web configure build run test test-native test-web bench tsan clean

all: build

deps:
	@bash scripts/install-deps.sh

# The page is compiled into the executable, so it is built first.
web: deps
	@if [ -f web/package.json ]; then npm --prefix web run --silent build; fi

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

build: web configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -x $(BUILD_DIR)/app/zudozudevu ]; then exec $(BUILD_DIR)/app/zudozudevu; \
	else echo "the desktop shell is not part of this build yet"; exit 1; fi

test: build
	@bash scripts/run-tests.sh $(BUILD_DIR)

bench: build
	@$(BUILD_DIR)/tests/benchmarks

# Thread-sanitised build of the core and its unit tests (not part of `make test`).
tsan: deps
	@cmake --preset tsan >/dev/null && cmake --build build-tsan -j $(JOBS) --target unit_tests
	@TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/unit_tests --gtest_brief=1

clean:
	@rm -rf $(BUILD_DIR) build-tsan build-debug web/dist
