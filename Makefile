# Front door: `make test`, `make demo` and `make rack-demo` install what they lack, configure, build and run.
BUILD    ?= build
JOBS     ?= $(shell nproc)
# make fuzz: minutes per target, targets at once, and only these targets (all when empty).
FUZZ_MINUTES ?= 20
FUZZ_JOBS    ?= $(JOBS)
FUZZ_TARGETS ?=
# ON: any compiler warning fails the build. `make test` (CI) turns it on; other
# goals keep what the build folder has (off in a fresh one) unless it is given.
WARNINGS_AS_ERRORS ?=
PACKAGES := $(wildcard deps/*.txt)

.PHONY: all deps configure build test unit e2e bench demo rack-demo fuzz clean

all: build

deps:
	@scripts/install-deps $(PACKAGES)

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		$(if $(WARNINGS_AS_ERRORS),-DWARNINGS_AS_ERRORS=$(WARNINGS_AS_ERRORS)) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: WARNINGS_AS_ERRORS = ON
test: build
	@cd $(BUILD) && ctest -LE bench --output-on-failure -j $(JOBS) --timeout 1200

unit: build
	@cd $(BUILD) && ctest -L unit --output-on-failure -j $(JOBS)

e2e: build
	@cd $(BUILD) && ctest -L e2e --output-on-failure -j $(JOBS)

# -V: every bench's table is printed, whether the bench passes or not.
bench: build
	@cd $(BUILD) && ctest -L bench -V

# Every fuzz target of the build for FUZZ_MINUTES each (not part of test).
fuzz: build
	@scripts/fuzz --build $(BUILD) --minutes $(FUZZ_MINUTES) --jobs $(FUZZ_JOBS) $(FUZZ_TARGETS)

demo: build
	@scripts/demo $(BUILD)

rack-demo: build
	@scripts/rack-demo --build $(BUILD)

clean:
	rm -rf $(BUILD)
