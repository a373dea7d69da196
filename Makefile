# Corvane: make run (install what is missing, build, start) and make test (install, build, run
# every suite) on a fresh Debian 12 machine.

BUILD_DIR ?= build
# make install: where the program goes; DESTDIR, when given, is put before it.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# Every Debian package the project needs to build, test and benchmark.
DEB_PACKAGES := g++ cmake ninja-build pkg-config git ca-certificates \
  libfyaml-dev libsimdjson-dev libcurl4-openssl-dev libsqlite3-dev zlib1g-dev \
  libgtk-3-dev libwebkit2gtk-4.1-dev libgtest-dev libgmock-dev \
  xvfb xauth libxtst6 webkit2gtk-driver python3 python3-selenium \
  hyperfine time bc libfyaml-utils sqlite3 ccache curl clang-format clang-14 libclang-rt-14-dev locales libc-l10n \
  openssl tinyproxy nghttp2-server \
  dpkg-dev fakeroot lintian desktop-file-utils appstream man-db bash-completion librsvg2-bin zsh fish \
  libre2-dev python3-lxml \
  libsecret-1-dev libsecret-tools gnome-keyring dbus

FUZZ_DIR ?= build-fuzz
# make fuzz: each target mutates this long; make test makes this many mutations of the committed
# inputs from a fixed seed (the same on every machine, so a run cannot fail by chance).
FUZZ_SECONDS ?= 300
FUZZ_TEST_RUNS ?= 20000

.PHONY: all deps deps-deb deps-npm build test lint format contract test-unit test-ui test-e2e test-fuzz fuzz fuzz-build run clean \
  install uninstall package test-package

all: build

deps: deps-deb deps-npm

deps-deb:
	@missing=$$(for p in $(DEB_PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	  done); \
	command -v npm >/dev/null 2>&1 || missing="$$missing nodejs npm"; \
	if [ -n "$$missing" ]; then \
	  echo "installing: $$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing >/dev/null; \
	fi
	@# Tests check that the program behaves the same under a French locale.
	@if ! locale -a 2>/dev/null | grep -qix 'fr_FR.utf8'; then \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  grep -qx 'fr_FR.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'fr_FR.UTF-8 UTF-8' | $$SUDO tee -a /etc/locale.gen >/dev/null; \
	  $$SUDO locale-gen >/dev/null; \
	fi

# The interface's packages, pinned by the committed lock file; reinstalled only when it changed.
deps-npm:
	@if [ -f ui/package-lock.json ]; then \
	  if [ ! -f ui/node_modules/.package-lock.json ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then \
	    echo "installing interface packages"; \
	    (cd ui && npm ci --no-audit --no-fund --loglevel=error) && touch ui/node_modules/.package-lock.json; \
	  fi; \
	fi

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	$(MAKE) --no-print-directory lint test-unit test-ui test-fuzz test-e2e test-package

# The C++ sources against .clang-format; the interface against its formatter, linter and type checks.
lint: deps
	git ls-files -z '*.cpp' '*.hpp' '*.h' ':!third_party/' | xargs -0 clang-format --dry-run --Werror
	cd ui && npm run --silent lint

# The interface's records and typed calls, from contract/bridge.json (a Vitest test fails when stale).
contract: deps-npm
	cd ui && npm run --silent contract

format: deps
	git ls-files -z '*.cpp' '*.hpp' '*.h' ':!third_party/' | xargs -0 clang-format -i
	cd ui && npm run --silent format

test-unit:
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-ui:
	@if [ -f ui/package.json ] && grep -q '"test"' ui/package.json; then cd ui && npm test; fi

test-e2e:
	@if [ -x tests/e2e/run ]; then tests/e2e/run $(BUILD_DIR); fi

# The readers under libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer (clang 14).
$(FUZZ_DIR)/build.ninja:
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON $(CMAKE_FLAGS)

fuzz-build: deps-deb $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) --target corvane_fuzzers -j $(JOBS)

fuzz: fuzz-build
	fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	FUZZ_RUNS=$(FUZZ_TEST_RUNS) fuzz/run $(FUZZ_DIR) 0

# The paths written are kept in $(BUILD_DIR)/installed-files.txt (cpack rewrites CMake's own
# list); uninstall removes exactly those files.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"
	@# CMake's list leaves DESTDIR out; this one names the files where they are.
	@sed 's|^|$(DESTDIR)|' $(BUILD_DIR)/install_manifest.txt > $(BUILD_DIR)/installed-files.txt

uninstall:
	@test -f $(BUILD_DIR)/installed-files.txt || { echo "nothing installed from $(BUILD_DIR)"; exit 1; }
	@while IFS= read -r f || [ -n "$$f" ]; do \
	  if [ -e "$$f" ] || [ -L "$$f" ]; then echo "removing $$f"; rm -f -- "$$f"; fi; \
	done < $(BUILD_DIR)/installed-files.txt
	rm -f $(BUILD_DIR)/installed-files.txt

# The .deb in $(BUILD_DIR), its Depends computed from the binaries by dpkg-shlibdeps.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

# The package installed into a throwaway root and checked there.
test-package: package
	tests/package/run $(BUILD_DIR)

run: build
	@if [ -x $(BUILD_DIR)/bin/corvane ]; then $(BUILD_DIR)/bin/corvane; else $(BUILD_DIR)/bin/corvane-cli --help; fi

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR)
