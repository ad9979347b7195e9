# Tremora: the commands of README.md.
BUILD   ?= build
RLIB    := $(BUILD)/Rlib
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
RSCRIPT := R_LIBS=$(abspath $(RLIB)) Rscript
FUZZ_BUILD := $(BUILD)/fuzz
FUZZ_TARGETS := fuzz_sac fuzz_segy fuzz_filter

.PHONY: all deps build test demo bench bench-archive fuzz fuzz-build check memcheck extdata docs clean

all: build

deps:
	sh tools/setup-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory
	mkdir -p $(RLIB)
	MAKEFLAGS=-j$(JOBS) R CMD INSTALL --no-test-load -l $(RLIB) . >$(BUILD)/r-install.log 2>&1 \
	  || { cat $(BUILD)/r-install.log; exit 1; }

test: build fuzz-build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The libFuzzer targets (clang, ASan + UBSan) in their own build tree.
fuzz-build: deps
	cmake -DSOURCE=$(CURDIR) -DBINARY=$(abspath $(FUZZ_BUILD)) -P fuzz/build.cmake

# Every target for FUZZ_SECONDS, side by side; fails on any finding.
fuzz: fuzz-build
	@pids=""; for t in $(FUZZ_TARGETS); do \
	  sh fuzz/run.sh $$t $(FUZZ_SECONDS) $(abspath $(FUZZ_BUILD)) & pids="$$pids $$!"; \
	done; status=0; for p in $$pids; do wait $$p || status=1; done; exit $$status

# The R entry points under valgrind (also part of make test).
memcheck: build
	cd $(BUILD) && ctest --output-on-failure -R '^memcheck\.'

# The cascade against the straightforward form and scipy.signal, side by side,
# and the readers against a plain read and readBin.
bench: build
	/usr/bin/python3 tools/bench_compare.py --build $(BUILD)
	$(RSCRIPT) bench/archive/bench_map.R

# seis_map() over an archive with 1-8 workers beside mclapply (files written to
# a temporary folder and removed; BENCH_ARCHIVE_DAYS, _SMALL, _WORKERS, _DIR).
bench-archive: build
	$(RSCRIPT) bench/archive/bench_map.R

demo: build
	$(RSCRIPT) demo/tremora-demo.R

# Regenerates the example files in inst/extdata (they are committed).
extdata:
	/usr/bin/python3 tools/make_extdata.py inst/extdata

# Regenerates man/ and NAMESPACE from the roxygen comments in R/ (committed).
docs: build
	$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = roxygen2::load_installed)'

check: deps
	sh tools/r-check.sh . $(BUILD)/check

clean:
	rm -rf $(BUILD) src/*.o src/*/*.o src/*.so src/Makevars
