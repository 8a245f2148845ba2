# make run   - set up, build (release) and run the program
# make test  - set up, build (sanitizers) and pass the tests
# make bench - set up, build (release) and run the benchmarks
# make tsan  - set up, build (ThreadSanitizer) and pass the tests of the threaded layers
# make fuzz  - set up, build the fuzz targets (clang) and search with each for FUZZ_SECONDS
JOBS ?= $(shell nproc)
# What `make run` hands the program: a deep link to route, and the emulated page's script (the web UI here is
# played by scripts/demo-page.json: it answers late, so the main window first comes up by the 4 s fallback).
ARGS ?= quorvel://open?path=%2Finbox
PAGE ?= scripts/demo-page.json
FUZZ_SECONDS ?= 60
# The web views: a real browser when Debian's chromium is installed, else the emulated page. Without a display
# the browser runs headless and each window's page is captured to build/screenshots/<window>.png.
WEBVIEW ?= $(if $(wildcard /usr/lib/chromium/chromium),chromium,emulated)
SCREENSHOTS = $(if $(DISPLAY)$(WAYLAND_DISPLAY),,$(CURDIR)/build/screenshots)

.PHONY: run test tsan bench fuzz deps format

deps:
	@scripts/install-deps

run: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@QUORVEL_WEBVIEW=$(WEBVIEW) QUORVEL_SCREENSHOT_DIR=$(SCREENSHOTS) QUORVEL_EMULATED_PAGE=$(PAGE) \
		build/release/app/quorvel-desktop $(ARGS)

test: deps
	@cmake --preset debug-asan >/dev/null
	@cmake --build --preset debug-asan -j $(JOBS)
	@ctest --preset debug-asan -j $(JOBS)

tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@ctest --preset tsan -j $(JOBS)

bench: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@scripts/run-bench

fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@fuzz/run search $(FUZZ_SECONDS) $(JOBS)

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
