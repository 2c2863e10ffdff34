# Top-level commands; see README.md.
.PHONY: deps deps-test display-note run app test bench clean

BUILD ?= build/release
# Parallel jobs of the build and the tests (make run, make test, make bench):
# one per core, at most one per 2 GiB of memory (scripts/jobs.sh).
JOBS ?= $(shell ./scripts/jobs.sh)
export JOBS
# A Node.js that scripts/deps.sh fetched (when the system's is too old) comes first.
export PATH := $(CURDIR)/build/node/bin:$(PATH)
# Node.js's compile cache (which npm turns on) stays in the build tree.
export NODE_COMPILE_CACHE := $(CURDIR)/build/node-compile-cache

# What the application's build needs.
deps:
	./scripts/deps.sh run

# That and the test tools.
deps-test:
	./scripts/deps.sh test

# Installs what is missing, builds the release desktop application (and only
# what it needs: no tests) and starts it. Without a display it says so first,
# builds, says where the executable is and ends well (status 0): the build is
# what it could do there.
run: display-note app
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "built $(BUILD)/native/src/desktop/velmora; not started: there is no display (DISPLAY and WAYLAND_DISPLAY are unset)."; \
	  echo "start it in a graphical session: make run, or $(BUILD)/native/src/desktop/velmora"; \
	else \
	  $(BUILD)/native/src/desktop/velmora; \
	fi

display-note:
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "note: no display here (DISPLAY and WAYLAND_DISPLAY are unset, as over SSH or on a console):"; \
	  echo "      the application is built, but its window can only open in a graphical session."; \
	fi

app: deps
	cmake -S . -B $(BUILD) -G Ninja -DVELMORA_FLAVOR=release -DVELMORA_BUILD_DESKTOP=ON -DVELMORA_TESTS=OFF \
	  -DVELMORA_NODE="$$(command -v node)"
	cmake --build $(BUILD) -j $(JOBS) --target velmora

# Installs what is missing, builds everything and runs every test suite.
test:
	./scripts/test.sh

# Benchmarks: commands that measure and print.
bench: deps-test
	./scripts/bench.sh

clean:
	rm -rf build frontend/dist
