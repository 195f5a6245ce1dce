# Front end over CMake. `make run` and `make test` are all the set-up a Debian 12 machine needs.
BUILD ?= build
# `make install` and `make portable` build Release in folders of their own, beside the test build.
RELEASE_BUILD ?= build-release
PORTABLE_BUILD ?= build-portable
# The Windows build, cross-compiled with MinGW-w64; its tests run under Wine in `make test`.
WINDOWS_BUILD ?= $(BUILD)/windows
# The page: the core compiled to WebAssembly by emscripten; its tests run under node in `make test`.
WEB_BUILD ?= $(BUILD)/web
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench fuzz mangle install portable windows windows-core windows-desktop-test web format clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_INSTALL_PREFIX=$(PREFIX)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/quietvault

# The Windows build and the page come first (the first time with Qt for Windows and libgcrypt for
# WebAssembly, built once into a cache outside the clone): their tests are among the ones ctest
# runs, under Wine, node, chromium and firefox-esr. The two are made side by side: libgcrypt's
# configure runs one test program at a time, and the second core would otherwise wait.
test: build
	$(MAKE) --no-print-directory -j 2 windows web
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@cat $(BUILD)/tests/portable/size.txt 2> /dev/null || true

bench: build
	@scripts/install-deps --bench
	bench/run $(BUILD)
	bench/gui $(BUILD)
	bench/web $(BUILD)

# Both fuzz targets side by side, FUZZ_SECONDS each (one hour unless asked otherwise).
FUZZ_SECONDS ?= 3600
fuzz: build
	fuzz/run $(BUILD) $(FUZZ_SECONDS)

# The generator of mangled envelopes for long: MANGLE_CASES cases from a fresh seed (the tests run
# 3000 from a fixed one). Prints the tally; exits 1 on a wrong result opened without a flag.
MANGLE_CASES ?= 1000000
mangle: build
	$(BUILD)/tests/mangle/mangle_long --cases $(MANGLE_CASES) --seed $$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')

$(RELEASE_BUILD)/build.ninja:
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_WITH_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)

# Release, stripped: only the two programs are built; the rest of what is installed is data.
install: deps $(RELEASE_BUILD)/build.ninja
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target quietvault quietvault-cli
	cmake --install $(RELEASE_BUILD) --prefix $(PREFIX) --strip

# build/quietvault-portable-VERSION-x86_64.tar.gz: the folder that runs with nothing installed.
portable: deps
	scripts/make-portable $(PORTABLE_BUILD) $(BUILD)

# build/quietvault-VERSION-windows-x86_64.zip: quietvault.exe, quietvault-cli.exe and README.txt.
# The first time it also builds Qt for Windows (scripts/build-qt-windows), kept outside the clone.
windows: deps
	scripts/build-windows $(WINDOWS_BUILD) $(BUILD)

# quietvault-cli.exe and the core's tests only, without Qt: a quick check of the CLI under Wine
# (ctest's windows_desktop then fails, saying quietvault.exe is missing).
windows-core: deps
	scripts/build-windows --no-gui $(WINDOWS_BUILD)

# quietvault.exe under Wine on Xvfb, driven with xdotool and xclip (tests/windows/desktop.sh), on
# its own; `make test` runs it as windows_desktop.
windows-desktop-test: build windows
	bash tests/windows/desktop-run.sh $(BUILD)/cli/quietvault-cli $(WINDOWS_BUILD) $(BUILD)/windows-shots

# build/quietvault-VERSION.html: the page, one file with the core inside as WebAssembly (libgcrypt
# for it built once into a cache outside the clone, scripts/build-gcrypt-wasm). Prints its SHA-256.
web: deps
	scripts/make-web $(WEB_BUILD) $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) $(PORTABLE_BUILD)
