# Thin wrapper over CMake.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: build run test bench clean fuzz test-sanitize

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd examples && ../$(BUILD)/pdos-sum

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

.PHONY: package plot

# Debian package of the binary and the manual page, left in $(BUILD)/.
package: build
	cd $(BUILD) && cpack -G DEB

# Sums the Fe 3d and the O 2p orbitals of the example with one run of pdos
# and draws both into doc/example-pdos.png (needs gnuplot).
plot: build
	$(BUILD)/pdos sum examples/bafeo3.pdos Fe:3d=$(BUILD)/example-fe-3d.dat O:2p=$(BUILD)/example-o-2p.dat
	tools/pdos-plot $(BUILD)/example-fe-3d.dat $(BUILD)/example-o-2p.dat -o doc/example-pdos.png

# Generates the benchmark files once (bench/data/), then times whole runs.
bench:
	BUILD=$(BUILD) JOBS=$(JOBS) bench/run.sh

# Builds with AddressSanitizer and UndefinedBehaviorSanitizer in its own
# folder and runs the whole test suite there.
ASAN_BUILD ?= build-asan
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
test-sanitize:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for
# FUZZ_SECONDS seconds; findings land in fuzz/findings/.
FUZZ_SECONDS ?= 60
fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) fuzz/run.sh

clean:
	rm -rf $(BUILD)
