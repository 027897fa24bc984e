# Quick start: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build
BUILD_SAN  ?= build-san
BUILD_TSAN ?= build-tsan
JOBS       ?= $(shell nproc)

.PHONY: setup configure build build-san build-tsan run test unit bench package install screenshots \
	format tidy clean

setup:
	@scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Debug build (thread assertions on) with AddressSanitizer and UndefinedBehaviorSanitizer: unit
# and integration tests.
build-san: setup
	@cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	    -DVELUMO_SANITIZE=address -DVELUMO_UNIT_ONLY=OFF -DVELUMO_BENCH=OFF >/dev/null
	@cmake --build $(BUILD_SAN) -j $(JOBS)

# ThreadSanitizer: the unit tests and the integration tests that exercise the queues.
build-tsan: setup
	@cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	    -DVELUMO_SANITIZE=thread -DVELUMO_BENCH=OFF >/dev/null
	@cmake --build $(BUILD_TSAN) -j $(JOBS)

# Only what running needs: the program, its web process extension and its notes reader.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target velumo
	@scripts/run $(BUILD)/velumo

# A Debian package and a relocatable tar archive in $(BUILD)/.
package: configure
	@cmake --build $(BUILD) -j $(JOBS) --target velumo velumo-changelog
	@cd $(BUILD) && cpack

# Into PREFIX (default /usr/local); DESTDIR is honoured.
PREFIX ?= /usr/local
install: configure
	@cmake --build $(BUILD) -j $(JOBS) --target velumo velumo-changelog
	@cmake --install $(BUILD) --prefix $(PREFIX) --strip

test: build build-san build-tsan
	@cd $(BUILD_SAN) && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	    ctest --output-on-failure -j $(JOBS)
	@cd $(BUILD_TSAN) && ctest --output-on-failure -j $(JOBS) -L 'unit|queues'
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

unit: build
	@cd $(BUILD) && ctest --output-on-failure -L unit -j $(JOBS)

bench: build
	@scripts/bench $(BUILD)

# The page's pictures in docs/, taken in the real host.
screenshots: build
	@VELUMO_SCREENSHOTS=$(CURDIR)/docs tests/run-in-session $(BUILD)/tests/velumo_webkit_tests \
	    --gtest_filter='PageTest.EmptyStatesAndThePageInBothThemes:PageTest.EverySectionHoldsAtTheWindowsMinimumWidth'

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

# The checks of .clang-tidy on every source the build compiles; any finding fails. clang-tidy 16:
# older ones cannot read the C++20 of GCC 12's library.
tidy: configure
	@run-clang-tidy-16 -clang-tidy-binary clang-tidy-16 -p $(BUILD) -j $(JOBS) -quiet \
	    '^$(CURDIR)/(?!$(BUILD)/)' >$(BUILD)/tidy.log 2>&1 || \
	    { grep -E '(warning|error):' $(BUILD)/tidy.log | sort -u; exit 1; }
	@echo "tidy: no findings"

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_TSAN)
