# Top-level commands; see README.md.
.PHONY: deps run app test bench clean

BUILD ?= build/release
JOBS ?= $(shell nproc)
# A Node.js that scripts/deps.sh fetched (when the system's is too old) comes first.
export PATH := $(CURDIR)/build/node/bin:$(PATH)

deps:
	./scripts/deps.sh

# Installs what is missing, builds the release desktop application (and only
# what it needs: no tests) and starts it.
run: app
	$(BUILD)/native/src/desktop/velmora

app: deps
	cmake -S . -B $(BUILD) -G Ninja -DVELMORA_FLAVOR=release -DVELMORA_BUILD_DESKTOP=ON
	cmake --build $(BUILD) -j $(JOBS) --target velmora

# Installs what is missing, builds everything and runs every test suite.
test:
	./scripts/test.sh

# Benchmarks: commands that measure and print.
bench: deps
	./scripts/bench.sh

clean:
	rm -rf build frontend/dist
