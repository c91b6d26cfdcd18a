# The two commands of the README: `make run` and `make test`. `make bench` runs the benchmarks.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap bootstrap-tests ui programs build run dev test bench clean install keymodel

all: build

# What the program needs to build and run; `make test` and `make bench` add the test packages.
bootstrap:
	@bash scripts/bootstrap.sh
bootstrap-tests:
	@bash scripts/bootstrap.sh --tests

# The bundle is built again only when something it is made from changed: an unchanged bundle
# keeps the embedded table, and with it the executables, as they are.
UI_INPUTS := $(shell find ui/src ui/public -type f 2>/dev/null) \
  $(wildcard ui/index.html ui/package.json ui/package-lock.json ui/vite.config.ts ui/shareAddresses.ts ui/tsconfig.json)
# The share addresses come from the CMake configuration, so the bundle is built after it.
SHARE_ADDRESSES := $(BUILD_DIR)/generated/share_addresses.json
ui/dist/index.html: $(UI_INPUTS) $(SHARE_ADDRESSES) | bootstrap
	@cd ui && TAVRIN_SHARE_ADDRESSES=$(abspath $(SHARE_ADDRESSES)) npm run --silent build
$(SHARE_ADDRESSES): | $(BUILD_DIR)/build.ninja

ui: ui/dist/index.html

$(BUILD_DIR)/build.ninja: | bootstrap
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

# A tree first configured without GoogleTest (by `make run`) is configured again with the suites.
TESTS_CONFIGURED := $(BUILD_DIR)/tests/CTestTestfile.cmake
$(TESTS_CONFIGURED): | bootstrap-tests $(BUILD_DIR)/build.ninja
	@cmake -S . -B $(BUILD_DIR) -DTAVRIN_BUILD_TESTS=ON >/dev/null

# Only what runs: the program, its window library and tavrin-cli.
programs: bootstrap $(BUILD_DIR)/build.ninja ui
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tavrin_programs

# Everything configured: the programs, and the test programs once the suites are set up.
build: bootstrap $(BUILD_DIR)/build.ninja ui
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: programs
	@bash scripts/run.sh $(BUILD_DIR)

# Installs for the current user under ~/.local (the copy that updates itself); see the README.
install: programs
	@bash scripts/install.sh $(BUILD_DIR)

# The interface from Vite with hot reload on http://localhost:1420/, talking to a --serve program.
dev: programs
	@bash scripts/dev.sh $(BUILD_DIR)

# C++ suites, interface tests, the browser end-to-end files (in parallel, one per two cores) through
# the loopback door, and the real window under Xvfb (its screenshot lands in $(BUILD_DIR)/test-artifacts/).
# Vitest gets JOBS workers: by itself it keeps a core for its main process, which only waits, so on
# two cores it ran one file at a time.
test: bootstrap-tests $(TESTS_CONFIGURED) ui
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@bash scripts/real_testdata.sh $(BUILD_DIR)
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	@cd ui && npm run --silent test -- --maxWorkers=$(JOBS) --minWorkers=$(JOBS)
	@cd tests/e2e && TAVRIN_BUILD_DIR=$(abspath $(BUILD_DIR)) npm run --silent test
	@bash tests/shell/smoke_window.sh $(BUILD_DIR)
	@bash tests/shell/plan_notification_window.sh $(BUILD_DIR)
	@bash tests/shell/keybpm_window.sh $(BUILD_DIR)

# The bench tree embeds the interface bundle too: without `ui` it measured whatever bundle an earlier build left.
bench: bootstrap-tests ui
	@cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR)-bench -j $(JOBS)
	@bash bench/run.sh $(BUILD_DIR)-bench

# The Key & BPM reader's two key models, trained again from generated material (installs the
# training packages; `make run` and `make test` never need it). See tools/keymodel/README.md.
keymodel:
	@bash tools/keymodel/make_weights.sh

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench ui/dist
