# Front door: every target installs what it needs first.
#   make check   the unit tests alone (label `unit`): the quick loop, under a minute after a build
#   make test    every test (labels unit, e2e, browser, package)
#   make demo    builds the service and the virtual tag only, then runs scripts/demo
# WERROR=ON makes every compiler warning an error (CI builds that way); given
# once, the build directory keeps it until WERROR=OFF (a change rebuilds all).
BUILD ?= build
JOBS ?= $(shell nproc)
WERROR ?=
WERROR_FLAG = $(if $(WERROR),-DNFCB_WERROR=$(WERROR))
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR_FLAG) >/dev/null

.PHONY: all deps configure build check test demo run clean tidy format format-check

all: build

deps:
	@scripts/install-deps

configure: deps
	@$(CONFIGURE)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The `unit` label's programs only (the unit-tests target), then those tests.
check: configure
	@cmake --build $(BUILD) -j $(JOBS) --target unit-tests
	@ctest --test-dir $(BUILD) -L unit -j $(JOBS) --output-on-failure

test: build
	@ctest --test-dir $(BUILD) --output-on-failure

# Only what the demo runs: the service and the virtual tag. TAG=KIND puts
# another kind of tag on the reader (ntag213, ntag215, ntag216, ultralight,
# ultralight-c: virtual-tag --help), LOCK_CONTROL=1 starts its data area with a
# Lock Control TLV; NFC_FORMAT=1 formats an ultralight or ultralight-c (they
# leave the factory without a container); READER=one-page|le-04 plays another reader family;
# SAM_SLOT=1 lists an empty SAM slot before the card's reader (scripts/demo
# --help).
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target nfc-bridge virtual-tag
	@scripts/demo $(if $(TAG),--tag $(TAG)) $(if $(LOCK_CONTROL),--lock-control) $(if $(NFC_FORMAT),--nfc-format) $(if $(READER),--reader $(READER)) $(if $(SAM_SLOT),--sam-slot) $(BUILD)

run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target nfc-bridge
	@$(BUILD)/nfc-bridge

clean:
	@rm -rf $(BUILD)

# clang-tidy over src/ with .clang-tidy, from the build's compile_commands.json.
tidy: configure
	@scripts/install-dev-tools
	@scripts/tidy $(BUILD)

# clang-format over the C++ sources with .clang-format (rewrites the files).
format:
	@scripts/install-dev-tools
	@git ls-files "*.cpp" "*.hpp" | grep -v "^src/text/not_graphic.cpp$$" | xargs clang-format-14 -i

# The same as a check that changes nothing: fails on any difference (CI's first stage).
format-check:
	@scripts/install-dev-tools
	@git ls-files "*.cpp" "*.hpp" | grep -v "^src/text/not_graphic.cpp$$" | xargs clang-format-14 --dry-run --Werror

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

# Sanitizers: everything built with ASan+UBSan in $(SANITIZE_BUILD), and there
# the unit tests and the end-to-end tests labelled `sanitize` (tests/e2e/CMakeLists.txt)
# run; a sanitizer report of a test or of any process it starts (the service
# under the end-to-end tests) fails that test (cmake/sanitize.cmake,
# scripts/sanitizer-run). SANITIZE_TESTS= (empty) runs the whole suite there.
SANITIZE_BUILD ?= build-asan
SANITIZE_TESTS ?= -L '^(unit|sanitize)$$'

.PHONY: sanitize

sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNFCB_SANITIZE=ON $(WERROR_FLAG) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(SANITIZE_BUILD) $(SANITIZE_TESTS) --output-on-failure

# ---- Windows (mingw-w64 cross build; tests under Wine 10) ------------------------
# `windows`: $(WINDOWS_BUILD)/nfc-bridge.exe and the launcher; `windows-installer`:
# $(WINDOWS_BUILD)/nfc-bridge-setup.exe (NSIS); `test-windows`: the unit tests
# under Wine and the end-to-end tests against the exe in a Debian 13 root
# (Wine 10, pcscd, vpcd), made under $(WINDOWS_BUILD) when missing: that needs
# root or sudo (scripts/windows-root). scripts/install-windows-deps installs
# the cross compiler, NSIS and debootstrap; `make test` and `make demo` do not
# need them.
WINDOWS_BUILD ?= build-windows
WINDOWS_ROOT ?= $(WINDOWS_BUILD)/root-trixie

.PHONY: windows-deps windows-configure windows windows-installer windows-root windows-linux-programs test-windows

windows-deps:
	@scripts/install-windows-deps

windows-configure: windows-deps
	@cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DNFCB_LINUX_BUILD=$(abspath $(BUILD)) $(WERROR_FLAG) >/dev/null

windows: windows-configure
	@cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target nfc-bridge nfc-bridge-launcher

windows-installer: windows
	@scripts/windows-installer $(WINDOWS_BUILD)

windows-root: windows-deps
	@scripts/windows-root $(WINDOWS_ROOT)

# The Linux programs the Windows tests use: the end-to-end test programs (run
# against the exe) and the virtual tag.
windows-linux-programs: configure
	@cmake --build $(BUILD) -j $(JOBS) --target virtual-tag windows_e2e_uid windows_e2e_write windows_e2e_console \
	  windows_e2e_faults windows_e2e_message windows_e2e_tap windows_e2e_readonly e2e_windows_test

# The root is made (mostly downloading) while the programs compile.
test-windows: windows-deps
	@mkdir -p $(WINDOWS_BUILD)
	@scripts/windows-root $(WINDOWS_ROOT) >$(WINDOWS_BUILD)/windows-root.out 2>&1 & root=$$!; \
	  $(MAKE) --no-print-directory windows-linux-programs windows-installer && \
	  cmake --build $(WINDOWS_BUILD) -j $(JOBS); built=$$?; \
	  wait $$root; made=$$?; cat $(WINDOWS_BUILD)/windows-root.out; \
	  [ $$built -eq 0 ] && [ $$made -eq 0 ]
	@NFCB_WINDOWS_ROOT=$(abspath $(WINDOWS_ROOT)) ctest --test-dir $(WINDOWS_BUILD) --output-on-failure

# ---- arm64 Linux (Raspberry Pi OS 64-bit; cross build, tests under qemu) ---------
# `deb-arm64`: $(ARM64_BUILD)/nfc-bridge_VERSION_arm64.deb, cross-compiled with
# Debian 12's g++-aarch64-linux-gnu against the arm64 multiarch packages
# (scripts/install-arm64-deps), warnings as errors unless WERROR=OFF; only the
# service is built. `test-arm64`: the label arm64 (tests/arm64), the service
# under qemu-aarch64-static driven by the end-to-end test programs of
# $(BUILD), and the package checked with dpkg-deb.
ARM64_BUILD ?= build-arm64
# Test programs of $(BUILD) that tests/arm64 runs.
ARM64_LINUX_PROGRAMS = nfc-bridge virtual-tag e2e_uid_test e2e_write_test e2e_read_test e2e_events_test e2e_status_test e2e_stop_test

.PHONY: arm64-deps arm64-configure arm64 deb-arm64 arm64-linux-programs test-arm64

arm64-deps:
	@scripts/install-arm64-deps

arm64-configure: arm64-deps
	@cmake -S . -B $(ARM64_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNFCB_LINUX_BUILD=$(abspath $(BUILD)) -DNFCB_WERROR=$(or $(WERROR),ON) >/dev/null

arm64: arm64-configure
	@cmake --build $(ARM64_BUILD) -j $(JOBS) --target nfc-bridge

# dpkg-architecture -aarm64: dpkg-shlibdeps looks up the arm64 libraries.
deb-arm64: arm64
	@cd $(ARM64_BUILD) && CC=aarch64-linux-gnu-gcc dpkg-architecture -aarm64 -c cpack -G DEB

arm64-linux-programs: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(ARM64_LINUX_PROGRAMS)

test-arm64: arm64 arm64-linux-programs
	@ctest --test-dir $(ARM64_BUILD) -L arm64 --output-on-failure
