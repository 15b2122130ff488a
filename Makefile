# Thin front end over CMake presets. Every target first installs the dependency group it needs
# (scripts/install-deps): build and run the build group, bench the bench group, test and fuzz the
# fuzz group (the tests run in the release, ASan and ThreadSanitizer builds, the last over the
# unit tests alone, and end with a short fuzzing run of every harness).
ARGS ?= check .
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 60

# Under sudo the clone's owner configures and builds: git names the commit of a checkout for
# its owner only, and build/ must keep no file its owner cannot change.
OWNER := $(shell stat -c %U .)
AS_OWNER := $(if $(filter 0,$(shell id -u)),$(if $(filter-out root,$(OWNER)),runuser -u $(OWNER) --))

VERSION := $(shell sed -n 's/^project.korvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
TARBALL := korvel-$(VERSION)-linux-$(shell uname -m)

.PHONY: build run test bench fuzz install package tarball clean

build:
	@scripts/install-deps build
	@$(AS_OWNER) cmake --preset release >/dev/null
	@$(AS_OWNER) cmake --build --preset release

run:
	@scripts/install-deps build
	@cmake --preset release >/dev/null
	@cmake --build --preset release --target korvel -- --quiet
	@build/release/korvel $(ARGS)

test:
	@scripts/install-deps fuzz
	@cmake --preset release >/dev/null
	@cmake --build --preset release
	@ctest --preset release --no-tests=error
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@ctest --preset asan --no-tests=error
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan
	@ctest --preset tsan --no-tests=error
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -- --quiet
	@ctest --preset fuzz --no-tests=error

bench:
	@scripts/install-deps bench
	@cmake --preset release -DKORVEL_BENCH=ON >/dev/null
	@cmake --build --preset release
	@bench/run.sh build/release

# Fresh fuzzing of every harness; new inputs and crashes stay in build/fuzz-work.
fuzz:
	@scripts/install-deps fuzz
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -- --quiet
	@tests/fuzz/run.sh build/fuzz/tests/fuzz build/fuzz-work $(FUZZ_SECONDS)

# Installs under $(PREFIX), staged under $(DESTDIR) when it is set.
# The install step writes its list of installed files into build/release: it is given back to
# the tree's owner.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)" --strip
	$(if $(AS_OWNER),@chown $(OWNER): build/release/install_manifest.txt)

# A Debian package of the same files under /usr: build/release/korvel_<version>_<arch>.deb.
package: build
	@cmake --build --preset release --target package

# The release's tarball of what `make install` installs, the binary stripped, under one
# directory: build/release/$(TARBALL).tar.gz.
tarball: build
	@rm -rf build/release/tarball "build/release/$(TARBALL).tar.gz"
	@DESTDIR="$(CURDIR)/build/release/tarball" cmake --install build/release --prefix "/$(TARBALL)" --strip >/dev/null
	@tar -C build/release/tarball --sort=name --owner=0 --group=0 --numeric-owner -czf "build/release/$(TARBALL).tar.gz" "$(TARBALL)"
	@rm -rf build/release/tarball

clean:
	rm -rf build
