# The two commands a newcomer needs: `make run` and `make test`.
BUILD     := build
TESTBUILD := build/sanitize
JOBS      ?= $(shell nproc)

PREFIX    ?= /usr/local

.PHONY: run test build bench stress clean bootstrap install package

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake -S . -B $(BUILD) -DVELMORA_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/velmora $(ARGS)

# `make install PREFIX=/usr/local` (DESTDIR honoured): the programs, the menu entry, icons,
# AppStream data and completions.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# A Debian package of the release build in build/package/, its library dependencies
# computed by dpkg-shlibdeps.
package: build
	@cd $(BUILD) && cpack -G DEB -B "$(CURDIR)/$(BUILD)/package"
	@ls $(BUILD)/package/*.deb

# Unit tests run in the sanitizer build (ASan + UBSan).
test: bootstrap
	@cmake -S . -B $(TESTBUILD) -DVELMORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(TESTBUILD) -j $(JOBS)
	@cd $(TESTBUILD) && ctest --output-on-failure -j $(JOBS)

bench: bootstrap
	@cmake -S . -B $(BUILD) -DVELMORA_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Kills during saves and racing writers against the release build, from the outside; minutes,
# so not part of `make test`. STRESS_KILLS, STRESS_ROUNDS and STRESS_SEED shorten or repeat it.
stress: build
	@scripts/stress --velmora $(BUILD)/velmora

clean:
	rm -rf $(BUILD)
