# The two commands of the README: `make run` and `make test`. `make bench` runs the benchmarks.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap ui build run test test-core test-ui bench clean

all: build

bootstrap:
	@bash scripts/bootstrap.sh

ui: bootstrap
	@cd ui && npm run --silent build

$(BUILD_DIR)/build.ninja:
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: bootstrap ui $(BUILD_DIR)/build.ninja
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD_DIR)

# C++ suites, interface tests, the browser end-to-end test through the loopback door, and the
# real window under Xvfb (its screenshot lands in $(BUILD_DIR)/test-artifacts/).
test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	@cd ui && npm run --silent test
	@cd tests/e2e && TAVRIN_BUILD_DIR=$(abspath $(BUILD_DIR)) npm run --silent test
	@bash tests/shell/smoke_window.sh $(BUILD_DIR)

bench: bootstrap
	@cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR)-bench -j $(JOBS)
	@bash bench/run.sh $(BUILD_DIR)-bench

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench ui/dist
