# Tremora: the commands of README.md.
BUILD   ?= build
RLIB    := $(BUILD)/Rlib
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
RSCRIPT := R_LIBS=$(abspath $(RLIB)) Rscript

.PHONY: all deps build test demo bench fuzz fuzz-build check memcheck extdata docs clean

all: build

deps:
	sh tools/setup-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	mkdir -p $(RLIB)
	MAKEFLAGS=-j$(JOBS) R CMD INSTALL --no-test-load -l $(RLIB) . >$(BUILD)/r-install.log 2>&1 \
	  || { cat $(BUILD)/r-install.log; exit 1; }

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The cascade against the straightforward form and scipy.signal, side by side.
bench: build
	/usr/bin/python3 tools/bench_compare.py --build $(BUILD)

demo: build
	$(RSCRIPT) demo/tremora-demo.R

# Regenerates the example files in inst/extdata (they are committed).
extdata:
	/usr/bin/python3 tools/make_extdata.py inst/extdata

check: deps
	rm -rf $(BUILD)/check && mkdir -p $(BUILD)/check
	cd $(BUILD)/check && R CMD build ../.. >build.log 2>&1 || { cat build.log; exit 1; }
	cd $(BUILD)/check && _R_CHECK_FORCE_SUGGESTS_=false R CMD check --as-cran --no-manual tremora_*.tar.gz

clean:
	rm -rf $(BUILD) src/*/*.o src/*.so
