# The two commands for a fresh Debian machine are `make run` and `make test`;
# both install what is missing first (scripts/bootstrap).
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD := build

.PHONY: all bootstrap configure build run test test-native test-e2e bench fuzz windows test-windows clean

all: build

bootstrap:
	@bash scripts/bootstrap

configure:
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake --preset release; fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: bootstrap build
	./$(BUILD)/veltrano -console

test: bootstrap build test-native test-e2e test-windows

test-native:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

# Browser tests: Debian's Chromium against build/veltrano, one file at a time.
test-e2e:
	@if [ -f tests/e2e/package.json ]; then \
	  cd tests/e2e && node --test --test-concurrency=1 ./*.test.mjs; \
	fi

# The Windows build and its tests under wine, where the toolchain is present.
windows:
	@bash scripts/build-windows

test-windows:
	@if [ -x scripts/build-windows ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then \
	  bash scripts/build-windows --test; \
	fi

# Benchmarks: the Google Benchmark programs, then the ones that drive whole
# processes (static files beside nginx, the idle program, the phone app in
# Chromium).
bench: build
	@bash scripts/bootstrap --bench
	@for b in $(BUILD)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done
	@bash bench/static_vs_nginx.sh $(BUILD)
	@$(BUILD)/bench/bench_burst_memory $(BUILD)/bench/bench_serve_static
	@bash bench/app_idle.sh $(BUILD)/veltrano
	@VELTRANO_BIN=$(BUILD)/veltrano node bench/e2e_load.mjs

fuzz:
	cmake --preset fuzz && cmake --build build-fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD) build-debug build-fuzz build-win
