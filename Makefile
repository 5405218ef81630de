# Entry points for people and CI: make run | make test | make bench | make build
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=

.PHONY: build ui test bench run deps lint format

build: ui
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)

ui:
	@if [ -f ui/package.json ]; then npm --prefix ui run build; fi

deps:
	scripts/install-deps

test: deps
	$(MAKE) build
	scripts/run-tests

bench: deps
	scripts/run-bench

run: deps
	$(MAKE) build
	scripts/run-app

lint:
	@if [ -f ui/package.json ]; then npm --prefix ui run typecheck; fi

format:
	clang-format -i src/*/*.cpp src/*/*.hpp src/shell/gtk/*.cpp src/shell/gtk/*.hpp tests/host/*.cpp
