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
/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/bench.py "$binary"
/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/save.py "$binary"
/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/page.py "$binary"
# The tag reader on its own, built as the release builds it, then the geo routes.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
g++ -std=c++23 -O2 -Isrc bench/tag_reader_bench.cpp src/geo/tag_reader.cpp -o "$scratch/tag_reader_bench"
/usr/bin/python3 tools/routerbox/box.py run -- /usr/bin/python3 bench/geo.py "$binary" "$scratch/tag_reader_bench"
