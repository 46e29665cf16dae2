# The two front doors: `make demo` runs the main job, `make test` builds both targets and runs every test.
# Both install what they need first (Debian packages) and are quiet when everything is in place.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
export WINEDEBUG ?= -all

.PHONY: all deps native win32 asan tsan wine-prefix format-check test test-native test-win32 test-asan test-tsan \
	test-fuzz test-live \
	demo bench fuzz dist clean help

all: native

help:
	@echo "make demo   render the example patch, plot it, paint the panels (writes into out/)"
	@echo "make test   install what is missing, check the format, build native, win32, asan and tsan with warnings"
	@echo "            as errors, run every test (win32 under Wine; tsan: the concurrency test, repeated)"
	@echo "make format-check   the tracked C and C++ files against .clang-format"
	@echo "make test-live   only the minute of live play of the example patches under JACK's dummy backend,"
	@echo "            judged by its timing (part of make test)"
	@echo "make bench  run the benchmarks (native, and win32 under Wine) and rewrite docs/performance.md"
	@echo "make fuzz   run the fuzz targets (FUZZ_SECONDS=N each, default 60)"
	@echo "make dist   the zip for Tonfield users and the Debian package, into dist/"

deps:
	@scripts/install-deps.sh

# WERROR=ON configures with TF_WERROR (every warning an error); the test targets set it. Left empty, a build
# keeps what its build folder was configured with.
WERROR ?=
test test-native test-win32 test-asan test-tsan: WERROR = ON

# configure and build one preset; the configure log is shown only when it fails
define build_preset
	@cmake --preset $(1) $(if $(WERROR),-DTF_WERROR=$(WERROR)) > build-$(1).log 2>&1 || { cat build-$(1).log; rm -f build-$(1).log; exit 1; }
	@rm -f build-$(1).log
	@cmake --build --preset $(1) -j $(JOBS) -- --quiet
endef

native: deps
	$(call build_preset,native)

win32: deps
	$(call build_preset,win32)

asan: deps
	$(call build_preset,native-asan)

# ThreadSanitizer: only what the concurrency test runs (the host library, the bridge, its modules), which its
# build preset names as its one target.
tsan: deps
	$(call build_preset,native-tsan)

# The native tests include the comparison of native and win32 output, so both builds come first.
# Wine makes its prefix on first use; made once here, so that parallel test programs do not race to make it.
wine-prefix: deps
	@[ -d "$${WINEPREFIX:-$$HOME/.wine}" ] || wineboot -i >/dev/null 2>&1

# The tests labelled live judge real-time play by its xruns, which other work on the machine causes whatever
# the program does: they run after the others, one at a time, with nothing else of the tests running.
test-native: native win32 wine-prefix
	@ctest --preset native --output-on-failure -j $(JOBS) -LE live
	@ctest --preset native --output-on-failure -L live

test-live: native
	@ctest --preset native --output-on-failure -L live

test-win32: win32 wine-prefix
	@ctest --preset win32 --output-on-failure -j $(JOBS)

test-asan: asan
	@ASAN_OPTIONS=detect_leaks=1 ctest --preset native-asan --output-on-failure -j $(JOBS) -LE live

# The concurrency test under ThreadSanitizer, run again and again: a race shows in some runs only. Any report
# fails the run.
test-tsan: tsan
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset native-tsan --output-on-failure \
		--repeat until-fail:$${TSAN_REPEAT:-8}

# Each fuzz target briefly; `make fuzz FUZZ_SECONDS=N` runs them for as long as asked.
test-fuzz: deps
	@FUZZ_SECONDS=$${FUZZ_SECONDS:-5} FUZZ_SEED=$${FUZZ_SEED:-1} scripts/fuzz.sh

# The tracked C and C++ sources, formatted as the root .clang-format says.
format-check: deps
	@scripts/check-format.sh

test: format-check test-native test-win32 test-asan test-tsan test-fuzz

demo: native
	@scripts/demo.sh

bench: native win32
	@scripts/bench.sh

fuzz: deps
	@scripts/fuzz.sh

# The release packages from the native and the win32 build, into dist/.
dist: native win32
	@scripts/dist.sh dist

clean:
	rm -rf build out dist
