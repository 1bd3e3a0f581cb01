# Entry points; see README.md.
SHELL := /bin/bash
BUILD ?= build
BUILD_ARM ?= build-aarch64
BUILD_MIPSEL ?= build-mipsel
BUILD_IPK ?= build-ipk
BUILD_STATIC ?= build-static
JOBS ?= $(shell nproc)
# ccache (installed by deps.sh) keeps rebuilds of unchanged sources cheap across clones and build trees.
CMAKE_FLAGS := -G Ninja $(if $(filter true,$(CI)),-DZV_WERROR=ON,) $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache,)

.PHONY: all deps build test unit-test arm-test js-test e2e-test demo aarch64 static bench soak fuzz clean
.PHONY: fuzz-tools fuzz-build fuzz-check lint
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

# C++ names against .clang-tidy; needs only the configured build tree's compile commands.
lint: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@tools/lint.sh $(BUILD)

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

test: unit-test arm-test mipsel-test js-test e2e-test package-test fuzz-check

demo: build
	@tools/routerbox/demo.sh $(BUILD)/zvweb

bench: static
	@bench/run.sh $(BUILD_STATIC)/zvweb

# Idle memory of the router builds under qemu, beside the native static build when there is one.
bench-router: aarch64 mipsel
	@/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/router_idle.py \
	  $(BUILD_ARM)/zvweb.stripped $(BUILD_MIPSEL)/zvweb.stripped $(wildcard $(BUILD_STATIC)/zvweb)

# Coverage-guided fuzzing of the parsers of outside data (clang's libFuzzer, ASan + UBSan).
# `fuzz` builds every target, then runs each for FUZZ_SECONDS (default 60; 0 builds only),
# growing build-fuzz/corpus/<target> from the seeds in tests/fuzz/corpus/<target>.
# `fuzz-check` (part of `make test`) runs each target over its seeds only, so none can rot.
# clang 16 is the first to compile libstdc++ 12's <expected>, but it still announces C++20
# concepts as unfinished, so the library hides the header unless told otherwise; Boost 1.74
# sees clang's coroutines only with libc++ unless told likewise. Beast takes the standard
# string_view, as in the product build.
FUZZ_CXX ?= clang++-16
FUZZ_DIR := build-fuzz
FUZZ_LAUNCHER := $(shell command -v ccache)
FUZZ_FLAGS := -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -Isrc \
	-D__cpp_concepts=202002L -Wno-macro-redefined -DBOOST_ASIO_HAS_CO_AWAIT=1 -DBOOST_ASIO_HAS_STD_COROUTINE=1 \
	-DBOOST_BEAST_USE_STD_STRING_VIEW
FUZZ_TARGETS := tag_reader share_links subscriptions http_request lists settings json_requests dns_reply \
	http_client proxy_outputs remote_data
# Product sources the targets use, compiled once into one archive; a target links only
# the objects it needs.
FUZZ_SOURCES := $(wildcard src/common/*.cpp) src/server/cookies.cpp src/server/forms.cpp src/server/http.cpp \
	src/server/paths.cpp src/server/ranges.cpp src/server/reply.cpp src/server/request_head.cpp src/server/route_table.cpp \
	src/daemon/interfaces.cpp src/daemon/list_files.cpp src/daemon/list_history.cpp src/daemon/list_routes.cpp \
	src/daemon/save_request.cpp $(wildcard src/history/*.cpp) \
	src/daemon/service.cpp src/daemon/zvcore_config.cpp src/panel/zvweb_config.cpp \
	src/geo/geo_requests.cpp src/geo/quarnet_db.cpp src/geo/scheduled_time.cpp src/geo/tag_index.cpp src/geo/tag_reader.cpp \
	src/router/keenetic_auth.cpp src/router/rci.cpp src/proxy/config_document.cpp src/proxy/interface_listing.cpp \
	src/proxy/latency_parsing.cpp src/proxy/routing_document.cpp src/proxy/share_links.cpp src/proxy/subscriptions.cpp \
	src/proxy/xray_outputs.cpp
FUZZ_OBJECTS := $(FUZZ_SOURCES:%.cpp=$(FUZZ_DIR)/obj/%.o)
FUZZ_BINARIES := $(FUZZ_TARGETS:%=$(FUZZ_DIR)/%_fuzz)
# Undefined behaviour stops a run like a crash does.
FUZZ_ENV := UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
FUZZ_RUN_tag_reader := -max_len=4096 -rss_limit_mb=256
FUZZ_RUN_share_links := -dict=tests/fuzz/share_links.dict -max_len=4096 -rss_limit_mb=256
FUZZ_RUN_subscriptions := -dict=tests/fuzz/subscriptions.dict -max_len=65536 -rss_limit_mb=512
FUZZ_RUN_http_request := -dict=tests/fuzz/http_request.dict -max_len=4096 -rss_limit_mb=256
FUZZ_RUN_lists := -dict=tests/fuzz/lists.dict -max_len=4096 -rss_limit_mb=256
FUZZ_RUN_settings := -dict=tests/fuzz/settings.dict -max_len=4096 -rss_limit_mb=256
FUZZ_RUN_json_requests := -dict=tests/fuzz/json_requests.dict -max_len=4096 -rss_limit_mb=256
FUZZ_RUN_dns_reply := -dict=tests/fuzz/dns_reply.dict -max_len=1024 -rss_limit_mb=256
FUZZ_RUN_http_client := -dict=tests/fuzz/http_client.dict -max_len=4096 -rss_limit_mb=512
FUZZ_RUN_proxy_outputs := -dict=tests/fuzz/proxy_outputs.dict -max_len=4096 -rss_limit_mb=256
FUZZ_RUN_remote_data := -dict=tests/fuzz/remote_data.dict -max_len=4096 -rss_limit_mb=256

fuzz-tools: deps
	@command -v $(FUZZ_CXX) >/dev/null || { echo "fuzz: needs clang 16 and its runtime (apt-get install clang-16 libclang-rt-16-dev)"; exit 2; }

$(FUZZ_DIR)/obj/%.o: %.cpp | fuzz-tools
	@mkdir -p $(@D)
	@$(FUZZ_LAUNCHER) $(FUZZ_CXX) $(FUZZ_FLAGS) -MMD -MP -c $< -o $@

$(FUZZ_DIR)/libzvfuzz.a: $(FUZZ_OBJECTS)
	@rm -f $@ && ar rcs $@ $^

$(FUZZ_DIR)/%_fuzz: tests/fuzz/%_fuzz.cpp $(FUZZ_DIR)/libzvfuzz.a | fuzz-tools
	@$(FUZZ_LAUNCHER) $(FUZZ_CXX) $(FUZZ_FLAGS) -MMD -MP -c $< -o $@.o
	@$(FUZZ_CXX) $(FUZZ_FLAGS) $@.o $(FUZZ_DIR)/libzvfuzz.a -lssl -lcrypto -lz -o $@

-include $(FUZZ_OBJECTS:.o=.d) $(FUZZ_BINARIES:=.d)

fuzz-build: $(FUZZ_BINARIES)

fuzz: fuzz-build
	@if [ "$${FUZZ_SECONDS:-60}" != 0 ]; then \
	  $(foreach t,$(FUZZ_TARGETS),mkdir -p $(FUZZ_DIR)/corpus/$(t) && \
	    $(FUZZ_ENV) $(FUZZ_DIR)/$(t)_fuzz $(FUZZ_RUN_$(t)) -max_total_time=$${FUZZ_SECONDS:-60} \
	      $(FUZZ_DIR)/corpus/$(t) tests/fuzz/corpus/$(t) &&) true; \
	fi

fuzz-check: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  $(FUZZ_ENV) $(FUZZ_DIR)/$${t}_fuzz -rss_limit_mb=512 tests/fuzz/corpus/$$t/* >$(FUZZ_DIR)/$$t.check.log 2>&1 || \
	    { cat $(FUZZ_DIR)/$$t.check.log; echo "fuzz-check: $$t failed on its seed corpus"; exit 1; }; \
	done

clean:
	rm -rf $(BUILD) $(BUILD_ARM) $(BUILD_MIPSEL) $(BUILD_STATIC) $(BUILD_IPK) $(FUZZ_DIR)

# 30 minutes of steady mixed load with memory, descriptors and threads sampled; see bench/README.md.
soak: build
	@/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/soak.py $(BUILD)/zvweb $(or $(SOAK_MINUTES),30)
