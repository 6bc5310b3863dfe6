# make run   - install what is missing, build, start ZELK against a local zelk-server
# make test  - install what is missing, build, run every test headless
# make bench - build and run the benchmarks
# make install - build, then install the program, its desktop entry and icon (PREFIX via CMAKE_FLAGS)
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench install clean

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	BUILD=$(BUILD) bash tools/run-local.sh

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@set -e; for b in $(BUILD)/bench/*Bench; do [ -x "$$b" ] && "$$b"; done; \
	for s in bench/*.sh; do [ -f "$$s" ] && BUILD=$(BUILD) bash "$$s"; done; true

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
