# Entry points; see README.md.
SHELL := /bin/bash
BUILD ?= build
BUILD_ARM ?= build-aarch64
BUILD_MIPSEL ?= build-mipsel
BUILD_IPK ?= build-ipk
BUILD_STATIC ?= build-static
JOBS ?= $(shell nproc)
CMAKE_FLAGS := -G Ninja $(if $(filter true,$(CI)),-DZV_WERROR=ON,)

.PHONY: all deps build test unit-test arm-test js-test e2e-test demo aarch64 static bench soak fuzz clean
.PHONY: mipsel mipsel-test ipk package-test bench-router

all: build

deps:
	@tools/deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

aarch64: deps
	@cmake -S . -B $(BUILD_ARM) $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64.cmake -DZV_STATIC=ON -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	@cmake --build $(BUILD_ARM) -j $(JOBS)
	@aarch64-linux-gnu-strip -o $(BUILD_ARM)/zvweb.stripped $(BUILD_ARM)/zvweb
	@echo "router binary: $(BUILD_ARM)/zvweb.stripped ($$(stat -c %s $(BUILD_ARM)/zvweb.stripped) bytes)"

mipsel: deps
	@cmake -S . -B $(BUILD_MIPSEL) $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel.cmake -DZV_STATIC=ON -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	@cmake --build $(BUILD_MIPSEL) -j $(JOBS)
	@mipsel-linux-gnu-strip -o $(BUILD_MIPSEL)/zvweb.stripped $(BUILD_MIPSEL)/zvweb
	@echo "router binary: $(BUILD_MIPSEL)/zvweb.stripped ($$(stat -c %s $(BUILD_MIPSEL)/zvweb.stripped) bytes)"

static: deps
	@cmake -S . -B $(BUILD_STATIC) $(CMAKE_FLAGS) -DZV_STATIC=ON -DZV_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_STATIC) -j $(JOBS)

unit-test: build
	@$(BUILD)/zvweb_unit_tests --gtest_brief=1

arm-test: aarch64
	@qemu-aarch64-static -L /usr/aarch64-linux-gnu $(BUILD_ARM)/zvweb_unit_tests --gtest_brief=1

mipsel-test: mipsel
	@qemu-mipsel-static $(BUILD_MIPSEL)/zvweb_unit_tests --gtest_brief=1

# Entware packages of the two router binaries; the version comes from packaging/version.sh.
ipk: aarch64 mipsel
	@rm -f $(BUILD_IPK)/zvweb_*.ipk
	@version=$$(packaging/version.sh) && \
	  packaging/build-ipk.sh $(BUILD_ARM)/zvweb.stripped aarch64-3.10 "$$version" $(BUILD_IPK) && \
	  packaging/build-ipk.sh $(BUILD_MIPSEL)/zvweb.stripped mipsel-3.4 "$$version" $(BUILD_IPK)

# Install, upgrade and removal of both packages in a router box, under qemu.
package-test: ipk
	@ZVWEB_IPK_DIR=$(abspath $(BUILD_IPK)) tests/e2e/run.sh $(BUILD_MIPSEL)/zvweb.stripped tests/e2e/test_package.py

js-test: deps
	@if ls tests/js/*.test.js >/dev/null 2>&1; then node --test tests/js/; fi

e2e-test: build
	@if [ -x tests/e2e/run.sh ]; then tests/e2e/run.sh $(BUILD)/zvweb; fi

test: unit-test arm-test mipsel-test js-test e2e-test package-test

demo: build
	@tools/routerbox/demo.sh $(BUILD)/zvweb

bench: static
	@bench/run.sh $(BUILD_STATIC)/zvweb

# Idle memory of the router builds under qemu, beside the native static build when there is one.
bench-router: aarch64 mipsel
	@/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/router_idle.py \
	  $(BUILD_ARM)/zvweb.stripped $(BUILD_MIPSEL)/zvweb.stripped $(wildcard $(BUILD_STATIC)/zvweb)

# Coverage-guided fuzzing of the parsers of outside data (clang's libFuzzer); not part of `make test`.
# Builds every target, then runs each for FUZZ_SECONDS (default 60; 0 builds only).
# clang 16 is the first to compile libstdc++ 12's <expected>, but it still announces C++20
# concepts as unfinished, so the library hides the header unless told otherwise; Boost 1.74
# sees clang's coroutines only with libc++ unless told likewise.
FUZZ_CXX ?= clang++-16
FUZZ_FLAGS := -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -Isrc \
	-D__cpp_concepts=202002L -Wno-macro-redefined -DBOOST_ASIO_HAS_CO_AWAIT=1 -DBOOST_ASIO_HAS_STD_COROUTINE=1
fuzz:
	@command -v $(FUZZ_CXX) >/dev/null || { echo "fuzz: needs clang 16 and its runtime (apt-get install clang-16 libclang-rt-16-dev)"; exit 2; }
	@mkdir -p build-fuzz/corpus-tags build-fuzz/corpus-links build-fuzz/corpus-subscriptions
	$(FUZZ_CXX) $(FUZZ_FLAGS) tests/fuzz/tag_reader_fuzz.cpp src/geo/tag_reader.cpp src/common/text.cpp -o build-fuzz/tag_reader_fuzz
	$(FUZZ_CXX) $(FUZZ_FLAGS) tests/fuzz/share_links_fuzz.cpp src/proxy/share_links.cpp src/common/json.cpp \
		src/common/text.cpp -o build-fuzz/share_links_fuzz
	$(FUZZ_CXX) $(FUZZ_FLAGS) tests/fuzz/subscriptions_fuzz.cpp src/proxy/subscriptions.cpp src/proxy/share_links.cpp \
		src/common/json.cpp src/common/text.cpp -o build-fuzz/subscriptions_fuzz
	@if [ "$${FUZZ_SECONDS:-60}" != 0 ]; then \
	  build-fuzz/tag_reader_fuzz -max_len=4096 -rss_limit_mb=256 -max_total_time=$${FUZZ_SECONDS:-60} build-fuzz/corpus-tags && \
	  build-fuzz/share_links_fuzz -dict=tests/fuzz/share_links.dict -max_len=4096 -rss_limit_mb=256 \
	    -max_total_time=$${FUZZ_SECONDS:-60} build-fuzz/corpus-links && \
	  build-fuzz/subscriptions_fuzz -dict=tests/fuzz/subscriptions.dict -max_len=65536 -rss_limit_mb=512 \
	    -max_total_time=$${FUZZ_SECONDS:-60} build-fuzz/corpus-subscriptions; \
	fi

clean:
	rm -rf $(BUILD) $(BUILD_ARM) $(BUILD_MIPSEL) $(BUILD_STATIC) $(BUILD_IPK)

# 30 minutes of steady mixed load with memory, descriptors and threads sampled; see bench/README.md.
soak: build
	@/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/soak.py $(BUILD)/zvweb $(or $(SOAK_MINUTES),30)
