# The two commands for a fresh Debian machine are `make run` and `make test`;
# both install what is missing first (scripts/bootstrap).
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD := build

.PHONY: all bootstrap configure build package run test test-native test-e2e test-keyed bench fuzz windows test-windows clean

.PHONY: asan-configure asan-build test-sanitize test-fuzz test-soak test-tsan

# The sanitizer trees (CMakePresets.json): ASan and UBSan with the libFuzzer
# targets, and TSan.
ASAN := build-asan
TSAN := build-tsan
# A command that every build runs under, for machines where builds take
# turns (for example BUILD_LOCK="flock /tmp/builds.lock").
BUILD_LOCK ?=
# Seconds per fuzz target: `make fuzz`, and `make test`.
FUZZ_SECONDS ?= 300
FUZZ_SECONDS_TEST := 20
# The packages that parse outside input or share state run their tests
# under ASan and UBSan.
SANITIZE_PKGS := base proc formats config httpx server auth voice speech fuzzy importer app
# The concurrency tests of the store (config), the engine (actions), the
# HTTP server (httpx) and the limiter (auth) run under TSan.
TSAN_PKGS := config actions httpx auth

empty :=
space := $(empty) $(empty)
labels = '^($(subst $(space),|,$(strip $(1))))$$'

all: build

bootstrap:
	@bash scripts/bootstrap

configure:
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake --preset release; fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: bootstrap build
	./$(BUILD)/veltrano -console

# Each stage in turn; the time of each is printed at the end.
test:
	@MAKE="$(MAKE)" bash scripts/stages bootstrap build test-native test-e2e test-keyed \
	  test-sanitize test-fuzz test-soak test-tsan test-windows

test-native:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

# Browser tests: Debian's Chromium against build/veltrano, one file at a time;
# browsers.test.mjs walks the pairing-to-press road in Firefox ESR and WebKitGTK.
test-e2e:
	@if [ -f tests/e2e/package.json ]; then \
	  cd tests/e2e && node --test --test-concurrency=1 ./*.test.mjs; \
	fi

# A second build that carries a release key made for the run (build-keyed/):
# the key check, the update package's tests, and a signed update installed
# end to end.
test-keyed:
	@BUILD_LOCK="$(BUILD_LOCK)" JOBS=$(JOBS) bash scripts/keyed-test

# The Debian package, build/package/veltrano_<version>_amd64.deb.
package: bootstrap build
	@bash scripts/make-deb $(BUILD)/veltrano $(BUILD)/veltrano_icongen \
	  $$(sed -n 's/^project(veltrano VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt) $(BUILD)/package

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
	cmake --build $(BUILD) -j $(JOBS) --target benches
	@for b in $(BUILD)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done
	@bash bench/static_vs_nginx.sh $(BUILD)
	@$(BUILD)/bench/bench_burst_memory $(BUILD)/bench/bench_serve_static
	@bash bench/app_idle.sh $(BUILD)/veltrano
	@VELTRANO_BIN=$(BUILD)/veltrano node bench/e2e_load.mjs
	@VELTRANO_BIN=$(BUILD)/veltrano node bench/phones_load.mjs
	@bash bench/address_change.sh $(BUILD)/veltrano
	@VELTRANO_BIN=$(BUILD)/veltrano node bench/reconnect.mjs
	@bash bench/big_library.sh $(BUILD)
	@VELTRANO_BIN=$(BUILD)/veltrano node bench/doctor_page.mjs
	@VELTRANO_BIN=$(BUILD)/veltrano VELTRANO_XRECORD=$(BUILD)/tests/xrecord node bench/touchpad_bench.mjs
	@VELTRANO_BIN=$(BUILD)/veltrano VELTRANO_XRECORD=$(BUILD)/tests/xrecord bash bench/touchpad_link.sh

asan-configure:
	@if [ ! -f $(ASAN)/build.ninja ]; then cmake --preset sanitize; fi

# The listed packages' test programs, the program and the fuzz targets: not
# the whole tree.
asan-build: asan-configure
	$(BUILD_LOCK) cmake --build $(ASAN) -j $(JOBS) --target \
	  $(addsuffix _test,$(SANITIZE_PKGS)) veltrano fuzzers

test-sanitize: asan-build
	ASAN_OPTIONS=check_initialization_order=1:strict_init_order=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) -L $(call labels,$(SANITIZE_PKGS)) --output-on-failure \
	  -j $(JOBS) --timeout 600

# Every fuzz target for a while from its seed corpus; a crash fails.
test-fuzz: asan-configure
	$(BUILD_LOCK) cmake --build $(ASAN) -j $(JOBS) --target fuzzers
	bash scripts/fuzz $(ASAN) $(FUZZ_SECONDS_TEST) $(JOBS)

fuzz: asan-configure
	$(BUILD_LOCK) cmake --build $(ASAN) -j $(JOBS) --target fuzzers
	bash scripts/fuzz $(ASAN) $(FUZZ_SECONDS) $(JOBS)

# The phones' load, short, against the ASan program: any error or
# sanitizer report fails.
test-soak: asan-configure
	$(BUILD_LOCK) cmake --build $(ASAN) -j $(JOBS) --target veltrano
	VELTRANO_BIN=$(ASAN)/veltrano node bench/phones_load.mjs --seconds 20 --after 0 --check

test-tsan:
	@if [ ! -f $(TSAN)/build.ninja ]; then cmake --preset tsan; fi
	$(BUILD_LOCK) cmake --build $(TSAN) -j $(JOBS) --target $(addsuffix _test,$(TSAN_PKGS))
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN) -L $(call labels,$(TSAN_PKGS)) --output-on-failure \
	  -j $(JOBS) --timeout 600

clean:
	rm -rf $(BUILD) build-debug build-win build-keyed $(ASAN) $(TSAN)
