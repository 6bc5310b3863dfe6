# make run   - install what is missing, build the app, start ZELK against a local zelk-server
# make test  - install what is missing, build the app and the tests, run every test headless
# make bench - build and run the benchmarks
# (run, install and package build only the programs they put in place: the app, zelk-server,
# offloadctl; the tests and benchmarks build with test and bench)
# make install - put the app folder in PREFIX/opt/ZELK (PREFIX: ~/.local) with a desktop entry
# make uninstall - remove what make install put in PREFIX (the user's data stays)
# make package - build/ZELK-<version>-<build>.tar.gz, the package the updater installs
# make asan-server - zelk-server under AddressSanitizer and UBSan: its tests and a start/load/stop loop (not in make test)
# make asan-volumes - the set-up and volume tests under AddressSanitizer and UBSan, 20 rounds while a drive mounts and unmounts (not in make test)
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
PREFIX ?= $(HOME)/.local

.PHONY: deps configure build build-tests build-bench run test bench clean install uninstall package asan-server asan-volumes

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

build-tests: configure
	@cmake --build $(BUILD) -j $(JOBS) --target all zelk-tests

build-bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target all zelk-bench

run: build
	BUILD=$(BUILD) bash tools/run-local.sh

test: build-tests
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build-bench
	@set -e; for b in $(BUILD)/bench/*Bench; do [ -x "$$b" ] && "$$b"; done; \
	for s in bench/*.sh; do [ -f "$$s" ] && BUILD=$(BUILD) bash "$$s"; done; true

asan-server: configure
	BUILD=$(BUILD) bash tools/asan-server.sh

asan-volumes: deps
	bash tools/asan-volumes.sh

clean:
	rm -rf $(BUILD)

install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

uninstall:
	cmake -DPREFIX="$(PREFIX)" -P cmake/Uninstall.cmake

package: build
	@cmake --build $(BUILD) --target zelk-package
