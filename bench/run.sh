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
/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/save.py "$binary"
/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/page.py "$binary"
/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/import_export.py "$binary"
/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/proxy_page.py "$binary"
# The tag reader on its own, built as the release builds it, then the geo routes.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
g++ -std=c++23 -O2 -Isrc bench/tag_reader_bench.cpp src/geo/tag_reader.cpp src/common/text.cpp -o "$scratch/tag_reader_bench"
/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/geo.py "$binary" "$scratch/tag_reader_bench"
/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/validation.py "$binary"
/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/policies.py "$binary"
/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/zvcore_page.py "$binary"
