# The two commands a newcomer needs: `make run` and `make test`.
BUILD     := build
TESTBUILD := build/sanitize
JOBS      ?= $(shell nproc)

PREFIX    ?= /usr/local
FUZZBUILD := build/fuzz
# Seconds of fuzzing per target; FUZZ_TARGETS narrows the run, e.g. FUZZ_TARGETS=profiles.
FUZZ_SECONDS ?= 180
FUZZ_TARGETS ?= $(shell sed -n '/^set(velmora_fuzz_targets/,/)/p' CMakeLists.txt | sed 's/set(velmora_fuzz_targets//; s/)//')
FUZZ_CXX  ?= clang++-16

.PHONY: run test build bench stress clean bootstrap install package fuzz fuzz-build fuzz-minimize

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake -S . -B $(BUILD) -DVELMORA_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/velmora $(ARGS)

# `make install PREFIX=/usr/local` (DESTDIR honoured): the programs, stripped, the menu entry,
# icons, AppStream data, the manual page and completions.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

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

# Every reader of outside data under libFuzzer with ASan and UBSan, FUZZ_SECONDS each. New
# inputs gather in $(FUZZBUILD)/corpus/<target>, crashes in $(FUZZBUILD)/findings/<target>.
fuzz: fuzz-build
	@status=0; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZBUILD)/corpus/$$t $(FUZZBUILD)/findings/$$t; \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZBUILD)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
	    -artifact_prefix=$(FUZZBUILD)/findings/$$t/ $(FUZZBUILD)/corpus/$$t tests/fuzz/corpus/$$t \
	    2>$(FUZZBUILD)/findings/$$t.log || { status=1; echo "fuzz: $$t FAILED, see $(FUZZBUILD)/findings/$$t.log"; }; \
	  grep -E '^stat::number_of_executed_units' $(FUZZBUILD)/findings/$$t.log || true; \
	done; exit $$status

fuzz-build:
	@scripts/bootstrap fuzz
	@cmake -S . -B $(FUZZBUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON \
	  -DVELMORA_TESTS=OFF -DVELMORA_UI=OFF >/dev/null
	@cmake --build $(FUZZBUILD) -j $(JOBS) --target fuzzers

# Shrinks each committed corpus to the inputs that add coverage, keeping their names;
# "regress-*" files (inputs that once failed) always stay.
fuzz-minimize: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  dir=tests/fuzz/corpus/$$t; new=$(FUZZBUILD)/minimized/$$t; rm -rf $$new; mkdir -p $$new; \
	  $(FUZZBUILD)/fuzz_$$t -merge=1 $$new $$dir 2>/dev/null || exit 1; \
	  for f in $$dir/*; do \
	    h=$$(sha1sum <$$f | cut -c1-40); \
	    if [ -e $$new/$$h ]; then mv $$new/$$h $$new/$$(basename $$f); \
	    elif case $$(basename $$f) in regress-*) true;; *) false;; esac; then cp $$f $$new/; fi; \
	  done; \
	  rm -rf $$dir && mv $$new $$dir; \
	  echo "fuzz: $$t keeps $$(ls $$dir | wc -l) inputs"; \
	done

bench: bootstrap
	@cmake -S . -B $(BUILD) -DVELMORA_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Kills during saves, racing writers and kills during activations against the release build,
# from the outside; minutes, so not part of `make test`. STRESS_KILLS, STRESS_ROUNDS,
# STRESS_ACTIVATION_KILLS and STRESS_SEED shorten or repeat it.
stress: build
	@scripts/stress --velmora $(BUILD)/velmora

clean:
	rm -rf $(BUILD)
