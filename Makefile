# Thin wrapper over CMake.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The Python the module pdos_sum is built for (it needs NumPy and pybind11).
PYTHON ?= /usr/bin/python3

# Installs the missing Debian packages first (tools/install-deps); DEPS=:
# skips that.
DEPS ?= tools/install-deps

.PHONY: build configure run dialogue test bench clean fuzz test-sanitize test-tsan test-portable

# One configuration for every target, tests included, so that make run and
# make test build in the same tree in either order without configuring it
# anew or compiling anything twice.
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=$(PYTHON) \
	  -DPDOS_BUILD_TESTS=ON
configure:
	$(CONFIGURE)

build:
	$(DEPS) run
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# Builds only the programs and runs pdos on the bundled example; the results
# go to $(BUILD)/example/.
run:
	$(DEPS) run
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target pdos pdos-sum
	tools/run-example $(BUILD)

# The dialogue of pdos-sum on the example, in $(BUILD)/example/ (answer
# bafeo3.pdos, a new result name, a label such as Fe and 0 for n).
dialogue:
	$(DEPS) run
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target pdos-sum
	mkdir -p $(BUILD)/example
	ln -sf "$(CURDIR)/examples/bafeo3.pdos" $(BUILD)/example/bafeo3.pdos
	@echo "pdos-sum in $(BUILD)/example/: answer bafeo3.pdos, a result name such as fe.dat, Fe, then 0"
	cd $(BUILD)/example && "$(abspath $(BUILD))/pdos-sum"

test:
	$(DEPS) test
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

.PHONY: package plot

# Debian package of the binary and the manual page, left in $(BUILD)/.
package: build
	cd $(BUILD) && cpack -G DEB

# Renders the README's picture anew: make run's sums of the example, drawn
# into the tracked doc/example-pdos.png.
plot: run
	tools/pdos-plot $(BUILD)/example/fe-3d.dat $(BUILD)/example/o-2p.dat -o doc/example-pdos.png
	$(BUILD)/pdos sum --fermi 1.5 --gauss 0.1 --columns $(BUILD)/example/t2g-eg.dat \
	  examples/bafeo3.pdos 'Fe:3d(t2g)' 'Fe:3d(eg)' --label t2g --label eg
	tools/pdos-plot $(BUILD)/example/t2g-eg.dat -o doc/example-t2g-eg.png \
	  --title 'BaFeO3: Fe 3d as t2g and eg, gaussian sigma = 0.1 eV'

# Generates the benchmark files once (bench/data/), then times whole runs.
bench:
	BUILD=$(BUILD) JOBS=$(JOBS) bench/run.sh

# Builds with AddressSanitizer and UndefinedBehaviorSanitizer in its own
# folder, with SANITIZE_CXX (GCC's g++ by default), and runs the whole test
# suite there.
ASAN_BUILD ?= build-asan
SANITIZE_CXX ?= g++
test-sanitize:
	@echo "sanitizer build with $(SANITIZE_CXX)"
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=$(SANITIZE_CXX) -DPDOS_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Builds with ThreadSanitizer in its own folder, with SANITIZE_CXX, and runs
# the tests whose names match TSAN_TESTS and not TSAN_EXCLUDE: those of
# reading ahead on workers, those of the programs on compressed files,
# those of the decoder thread that stop it early or feed it from a pipe, its
# block ring, and the PDOS file's descriptor outliving the decoder thread.
# The tests of the large file through the
# programs are left out by default, as they take minutes under
# ThreadSanitizer (make test-tsan TSAN_EXCLUDE= runs them too). A
# ThreadSanitizer run that cannot start with the kernel's address
# randomisation ("unexpected memory mapping") is run without it, through
# setarch -R.
TSAN_BUILD ?= build-tsan
TSAN_TESTS ?= ReadAhead|Sameness|Prescan|Inflate|BlockRing|PdosDescriptor|SourceDescriptor|Compressed|Thread|SourceCheck|^All/Formats\.(StopsPromptly|RoundTripFromPipe)
TSAN_EXCLUDE ?= BigFile
test-tsan:
	@echo "ThreadSanitizer build with $(SANITIZE_CXX)"
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=$(SANITIZE_CXX) -DPDOS_SANITIZE=thread -DPDOS_PYTHON=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target pdos-sum pdos
	@launch=; \
	if ! $(TSAN_BUILD)/pdos --version >/dev/null 2>&1; then \
	  launch="setarch $$(uname -m) -R"; \
	  echo "ThreadSanitizer does not start here; running through $$launch"; \
	  $$launch $(TSAN_BUILD)/pdos --version >/dev/null || { $(TSAN_BUILD)/pdos --version; exit 1; }; \
	fi; \
	set -x; \
	$$launch cmake --build $(TSAN_BUILD) -j $(JOBS) --target pdos_tests pdos_inflate_tests && \
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  $$launch ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) \
	    --no-tests=error -R '$(TSAN_TESTS)' $(if $(TSAN_EXCLUDE),-E '$(TSAN_EXCLUDE)')

# The whole test suite in a build without the SIMD data-line kernels, as
# for a target without SSE2 (PDOS_KERNEL=portable runs the portable one in
# any build).
PORTABLE_BUILD ?= build-portable
test-portable:
	cmake -S . -B $(PORTABLE_BUILD) -DCMAKE_BUILD_TYPE=Release -DPDOS_SSE2=OFF
	cmake --build $(PORTABLE_BUILD) -j $(JOBS)
	ctest --test-dir $(PORTABLE_BUILD) --output-on-failure -j $(JOBS)

# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for
# FUZZ_SECONDS seconds; findings land in fuzz/findings/.
FUZZ_SECONDS ?= 60
fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) fuzz/run.sh

clean:
	rm -rf $(BUILD)

# make run, then make test, in a clean Debian 12 tree (debootstrap, chroot)
# on a clone of the current commit; needs root, takes minutes. The tree is
# kept in TEST_FRESH_DIR (its base is reused by the next run).
TEST_FRESH_DIR ?= /var/tmp/pdos-test-fresh
.PHONY: test-fresh
test-fresh:
	JOBS=$(JOBS) tools/test-fresh $(TEST_FRESH_DIR)
