# Front door: every target installs what it needs first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo run clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure

demo: build
	@scripts/demo $(BUILD)

run: build
	@$(BUILD)/nfc-bridge

clean:
	@rm -rf $(BUILD)

# Fuzzing: `fuzz` runs each libFuzzer target for 10 minutes, `fuzz-smoke` for
# 30 s (fuzz/run; clang builds in $(FUZZ_BUILD)).
FUZZ_BUILD ?= build-fuzz

.PHONY: fuzz fuzz-smoke

fuzz:
	@JOBS=$(JOBS) fuzz/run --build $(FUZZ_BUILD) --seconds 600

fuzz-smoke:
	@JOBS=$(JOBS) fuzz/run --build $(FUZZ_BUILD) --seconds 30

# The Debian package (CPack) in $(BUILD): nfc-bridge_VERSION_ARCH.deb
.PHONY: package
package: build
	@packaging/install-deps
	@cd $(BUILD) && cpack -G DEB

# ---- Benchmarks and soak test (bench/, tests/soak/) ----------------------------
# `make bench` prints each figure beside its reference measured in the same run;
# `make soak` runs 10,000 mixed requests; `make soak-short` 2,000 (for CI).
.PHONY: bench-tools bench soak soak-short

bench-tools: build
	@scripts/install-bench-deps
	@cmake -S bench -B $(BUILD)/bench-tools -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD)/bench-tools -j $(JOBS)

bench: bench-tools
	@bench/run $(BUILD)

soak: bench-tools
	@tests/soak/soak $(BUILD)

soak-short: bench-tools
	@REQUESTS=2000 tests/soak/soak $(BUILD)

# Sanitizers: everything built with ASan+UBSan in $(SANITIZE_BUILD) and the
# whole test suite run there; a sanitizer report of a test or of any process it
# starts (the service under the end-to-end tests) fails that test
# (cmake/sanitize.cmake, scripts/sanitizer-run).
SANITIZE_BUILD ?= build-asan

.PHONY: sanitize

sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNFCB_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(SANITIZE_BUILD) --output-on-failure
