# make run   - set up, build (release) and run the program
# make test  - set up, build (sanitizers) and pass the tests
# make bench - set up, build (release) and run the benchmarks
# make tsan  - set up, build (ThreadSanitizer) and pass the tests of the threaded layers
# make fuzz  - set up, build the fuzz targets (clang) and search with each for FUZZ_SECONDS
JOBS ?= $(shell nproc)
# What `make run` hands the program: a deep link to route, and the emulated page's script. With a script the
# program plays its life against the fake service (scripts/run-demo); `make run PAGE=` starts the bare program.
ARGS ?= quorvel://open?path=%2Finbox
PAGE ?= scripts/demo-page.json
FUZZ_SECONDS ?= 60
# The bare program's web views: a real browser when Debian's chromium is installed, else the emulated page.
# Without a display the browser runs headless and each window's page is captured to build/screenshots/<window>.png.
WEBVIEW ?= $(if $(wildcard /usr/lib/chromium/chromium),chromium,emulated)
SCREENSHOTS = $(if $(DISPLAY)$(WAYLAND_DISPLAY),,$(CURDIR)/build/screenshots)
# The bare program's profile, kept between runs.
PROFILE = $(CURDIR)/build/profile

.PHONY: run test tsan bench fuzz deps format

deps:
	@scripts/install-deps

run: deps
ifeq ($(PAGE),)
	@cmake --preset release -UQUORVEL_UPDATE_PUBKEY -UQUORVEL_UPDATE_HOST >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@mkdir -p $(PROFILE)/run && chmod 700 $(PROFILE)/run
	@HOME=$(PROFILE) XDG_CONFIG_HOME=$(PROFILE)/.config XDG_DATA_HOME=$(PROFILE)/.local/share \
		XDG_DOWNLOAD_DIR=$(PROFILE)/Downloads XDG_RUNTIME_DIR=$(PROFILE)/run \
		QUORVEL_WEBVIEW=$(WEBVIEW) QUORVEL_SCREENSHOT_DIR=$(SCREENSHOTS) build/release/app/quorvel-desktop $(ARGS)
else
	@JOBS=$(JOBS) scripts/run-demo $(PAGE) $(ARGS)
endif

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
