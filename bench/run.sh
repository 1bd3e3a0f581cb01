#!/usr/bin/env bash
# `make bench`: start-up, memory and throughput of the panel in a router box.
#   bench/run.sh BINARY
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BINARY" >&2
  exit 2
fi
if [ "$(id -u)" != 0 ]; then
  echo "bench: needs root (the router box uses namespaces and mounts)" >&2
  exit 2
fi
binary=$(realpath "$1")
cd "$(dirname "$0")/.."
# The proxy parsers and documents on their own, built from the same sources with the
# build settings of the binary's build directory; no box needed.
build_dir=$(dirname "$binary")
if [ -f "$build_dir/generated/build_settings.h" ]; then
  g++ -std=c++23 -O2 -Isrc -I"$build_dir/generated" bench/proxy_bench.cpp src/proxy/share_links.cpp \
    src/proxy/xray_documents.cpp src/proxy/subscriptions.cpp src/common/json.cpp src/common/text.cpp \
    src/common/random.cpp src/common/files.cpp -o "$build_dir/proxy_bench"
  "$build_dir/proxy_bench" "$build_dir" || true  # a missed target is a figure, not a failure
else
  echo "bench: $build_dir/generated/build_settings.h not found, proxy bench skipped" >&2
fi
/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/bench.py "$binary"
# The change history's part of a save, timed on its own, built like the proxy bench.
history_bench=()
if g++ -std=c++23 -O2 -Isrc bench/history_bench.cpp src/history/*.cpp src/daemon/list_history.cpp \
    src/common/files.cpp src/common/json.cpp src/common/log.cpp src/common/text.cpp src/common/async.cpp -lz -lcrypto \
    -o "$build_dir/history_bench"; then
  history_bench=("$(realpath "$build_dir/history_bench")")
fi
/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/save.py "$binary" "${history_bench[@]}"
# The page benches run at this machine's speed and at a phone's (Chromium's CPU throttling,
# as page-speed tools apply it); each writes a section of its own per speed.
page_bench() {
  local script=$1
  shift
  for rate in ${BENCH_CPU_SLOWDOWNS:-1 4}; do
    /usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 "bench/$script" --cpu-slowdown "$rate" "$@"
  done
}
page_bench page.py "$binary"
page_bench import_export.py "$binary"
page_bench proxy_page.py "$binary"
# The tag reader on its own, built as the release builds it, then the geo routes.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
g++ -std=c++23 -O2 -Isrc bench/tag_reader_bench.cpp src/geo/tag_reader.cpp src/common/text.cpp -o "$scratch/tag_reader_bench"
/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/geo.py "$binary" "$scratch/tag_reader_bench"
page_bench validation.py "$binary"
page_bench policies.py "$binary"
/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/history_page.py "$binary"
page_bench zvcore_page.py "$binary"
