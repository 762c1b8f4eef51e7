# Velloquin: `make check` installs what the build needs, builds, and runs the
# whole suite (plain, ASan+UBSan, TSan, the Windows build under Wine, and the
# fuzz targets for a bounded time).
# `make demo` builds and runs the headless station on simulated printers.
# `make windows` cross-builds the Windows programs and their zip.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20
CMAKE_FLAGS ?=

.PHONY: all deps build check layers test test-asan test-tsan fuzz demo deb check-deb windows test-windows clean

all: build

deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B build -G Ninja $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B build-asan -G Ninja -DVELLOQUIN_SANITIZE=address -DVELLOQUIN_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DVELLOQUIN_SANITIZE=thread -DVELLOQUIN_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELLOQUIN_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS)
	tools/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

# The layering rules first: a file in the wrong layer fails in seconds.
layers:
	tools/check-layers.sh

# The Debian package, build/velloquin_<version>_<arch>.deb.
deb: build
	cd build && cpack -G DEB

# The package holds what a station needs: unpacked into a scratch root, its
# programs run from there and find their data beside them.
check-deb: deb
	tools/check-deb.sh build

# The Windows programs, cross-built with mingw-w64, and their zip:
# build-windows/velloquin-<version>-win64.zip. At -O2, as the Linux build:
# GCC 12 at -O3 warns falsely inside the standard library's string code.
WINDOWS_PACKAGES := g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 wine xvfb
windows:
	@tools/install-deps.sh $(WINDOWS_PACKAGES)
	@tools/install-wine64-command.sh
	tools/fetch-sqlite.sh build-windows/sqlite
	cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELLOQUIN_BENCH=OFF -DVELLOQUIN_SQLITE_SOURCE=$(CURDIR)/build-windows/sqlite $(CMAKE_FLAGS)
	cmake --build build-windows -j $(JOBS)
	cd build-windows && cpack -G ZIP

# The fast tests, the serial device on a COM port and a station programming a
# simulated printer, all under Wine in a fresh prefix.
test-windows: windows
	tools/run-windows-tests.sh build-windows

check: layers test check-deb test-windows test-asan test-tsan fuzz

demo: build
	tools/run-demo.sh

clean:
	rm -rf build build-asan build-tsan build-fuzz build-windows
