# Entry points for people and CI: make run | make test | make bench | make build
# | make install | make package
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: build ui test bench run deps lint format install package

# Every entry point installs what it needs first, so each works on a fresh clone.
build: ui
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)

ui: deps
	@if [ -f ui/package.json ]; then npm --prefix ui run build; fi

deps:
	scripts/install-deps

test: build
	scripts/run-tests

bench: deps
	scripts/run-bench

run: build
	scripts/run-app

# The program, its launcher entry, icons and AppStream data under PREFIX. It does not
# build, so `make build && sudo make install` leaves no root-owned files in the build.
install:
	@test -x $(BUILD_DIR)/zent-2 || { echo "make install: build first (make build)" >&2; exit 1; }
	cmake --install $(BUILD_DIR) --prefix $(PREFIX) --strip

# A Debian package in $(BUILD_DIR)/package/.
package: build
	cmake --build $(BUILD_DIR) --target package

# The host's C++ sources, for lint and format.
CXX_SOURCES = $(shell git ls-files -- '*.cpp' '*.hpp')

# The UI's type check, the host's include rules and layout, then clang-tidy's agreed checks
# (.clang-tidy) on the host's sources. Any warning fails. clang-tidy takes about ten minutes
# on two cores.
lint: build
	@if [ -f ui/package.json ]; then npm --prefix ui run typecheck; fi
	scripts/check-includes
	clang-format --dry-run --Werror $(CXX_SOURCES)
	printf '%s\n' $(wildcard src/*/*.cpp src/*/*/*.cpp) | xargs -P2 -n4 clang-tidy -p $(BUILD_DIR) --quiet

# Lays out every C++ source of the repository (.clang-format).
format:
	scripts/install-deps
	clang-format -i $(CXX_SOURCES)
