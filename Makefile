# The README's commands. `make test` is what CI runs.
JOBS ?= $(shell nproc)
# The tests at once: twice the jobs, since most end-to-end cases spend more than half of their time
# waiting on the programs they start (a program's start, a socket, a clock), which on two cores left
# a third of the CPU idle with one case a core.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
DEBUG_DIR ?= build/debug
RELEASE_DIR ?= build/release
FUZZ_DIR ?= build/fuzz
TSAN_DIR ?= build/tsan
FUZZ_SECONDS ?= 60
# The test programs' precompiled headers are cached too.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
# Paths below the checkout are hashed relative to it, and the build folder not at all (the debug
# information would otherwise put it in every hash), so a clone in another folder finds what an earlier
# build of the same sources compiled.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
LAUNCHER := $(shell command -v ccache >/dev/null 2>&1 && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

.PHONY: deps configure build test stress tsan bench fuzz fuzz-merge demo clean

deps:
	@bash scripts/install-deps.sh

# The sanitized build that make test runs is clang's: it compiles this code in half of GCC's time, and
# lld links the large instrumented programs in a fraction of ld's.
# Line tables are the debug information the sanitizers' reports use; full debug information would
# cost a third more compile time.
TEST_COMPILERS := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld \
	-DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only

configure: deps
	@cmake -S . -B $(DEBUG_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRELOCRA_SANITIZE=ON $(TEST_COMPILERS) \
	   $(LAUNCHER) >/dev/null

build: configure
	@cmake --build $(DEBUG_DIR) -j $(JOBS)

test: build
	cd $(DEBUG_DIR) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600

# The tests whose scenes rest on timing run REPEAT times each on two cores, LANES at once, the other
# cores busy with BUSY=1 (scripts/stress.sh): a flaky scene shows here before it reaches CI. By hand
# only; e.g. make stress REPEAT=5 STRESS_TESTS=CliResume BUSY=1.
stress: build
	@bash scripts/stress.sh $(DEBUG_DIR)

# The tests under ThreadSanitizer, a clang build of its own in TSAN_DIR, run by hand and never by CI
# (it costs several times the sanitized build). TSAN_CTEST passes ctest's own options, for example
# TSAN_CTEST="-E Kill -R Directory".
TSAN_CTEST ?=
tsan: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRELOCRA_SANITIZE=thread $(TEST_COMPILERS) \
	   $(LAUNCHER) >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 1800 $(TSAN_CTEST)

bench:
	@bash scripts/install-deps.sh bench
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DRELOCRA_BENCH=ON $(LAUNCHER) >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)
	@found=0; for b in $$(find $(RELEASE_DIR) -type f -perm -u+x -name '*_bench'); do found=1; $$b; done; \
	 [ $$found -eq 1 ] || echo "no benchmarks yet"

# The fuzz targets built by clang with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# each run for FUZZ_SECONDS, JOBS at a time. What a run finds stays under $(FUZZ_DIR)/fuzz-out/ (a
# crash's input in crashes/, which fails the run); `make fuzz-merge` keeps the new coverage in the
# tracked fuzz/corpus/.
fuzz:
	@bash scripts/install-deps.sh fuzz
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	   -DCMAKE_CXX_COMPILER=clang++ -DRELOCRA_SANITIZE=ON -DRELOCRA_FUZZ=ON $(LAUNCHER) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_programs
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) bash fuzz/run-fuzz.sh $(FUZZ_DIR)/bin

fuzz-merge:
	@bash fuzz/merge-corpus.sh $(FUZZ_DIR)/bin

# Two sample PCs and a whole migration between them (scripts/demo.sh); DEMO_SIZE_MB sizes the old
# PC's user files.
DEMO_SIZE_MB ?= 300
demo:
	@JOBS=$(JOBS) bash scripts/demo.sh --size-mb $(DEMO_SIZE_MB)

clean:
	rm -rf build
