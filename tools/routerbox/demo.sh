#!/usr/bin/env bash
# `make demo`: the panel in a router box, reachable from this machine's browser.
#   tools/routerbox/demo.sh BINARY
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BINARY" >&2
  exit 2
fi
if [ "$(id -u)" != 0 ]; then
  echo "demo: needs root (the router box uses namespaces and mounts)" >&2
  exit 2
fi
exec /usr/bin/python3 "$(dirname "$0")/demo.py" "$1"
