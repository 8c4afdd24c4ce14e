# Sorvane: `make run` builds and starts the app, `make test` builds and runs every test.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# Seconds per fuzz target for `make fuzz`; `make test` runs a short round.
FUZZ_SECONDS ?= 1800

.PHONY: deps configure build run install package test test-normal test-asan test-fuzz fuzz bench format clean

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The app runs from Sorvane/ at the repository root, so rebuilding or deleting
# build/ never touches the user's library.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target sorvane
	@bash scripts/run-app $(BUILD)/sorvane

# Installs the program, its desktop entry, icons, AppStream data and man page
# under PREFIX (default /usr/local); DESTDIR stages the tree elsewhere.
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# Builds a Debian package (sorvane_VERSION_ARCH.deb) in the current folder.
package: build
	@cd $(BUILD) && cpack -G DEB -B $(CURDIR)
	@rm -rf $(CURDIR)/_CPack_Packages

test: test-normal test-asan test-fuzz

test-normal: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSORVANE_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# libFuzzer targets built with clang in $(FUZZ_BUILD); crashes land in $(FUZZ_BUILD)/artifacts.
test-fuzz: deps
	@FUZZ_BUILD=$(abspath $(FUZZ_BUILD)) JOBS=$(JOBS) FUZZ_SECONDS=20 bash scripts/fuzz

fuzz: deps
	@FUZZ_BUILD=$(abspath $(FUZZ_BUILD)) JOBS=$(JOBS) FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz

# `make bench ROWS=load,save` measures only the rows named; without ROWS, all of them.
comma := ,
bench: configure
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target sorvane_bench
	@$(BUILD)/bench/sorvane_bench $(subst $(comma), ,$(ROWS))

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
