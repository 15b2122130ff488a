# Thin front end over CMake presets. Every target installs what it needs first.
ARGS ?= check .

.PHONY: deps build run test bench clean

deps:
	@scripts/install-deps

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release

run: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release --target korvel -- --quiet
	@build/release/korvel $(ARGS)

test: build
	@ctest --preset release
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@ctest --preset asan

bench: build
	@bench/run.sh build/release

clean:
	rm -rf build
