#!/usr/bin/env bash
# Runs every tests/e2e/test_*.py (or the files named after BINARY), each in its own router box.
#   tests/e2e/run.sh BINARY [TEST_FILE...]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BINARY [TEST_FILE...]" >&2
  exit 2
fi
cd "$(dirname "$0")/../.."
exec /usr/bin/python3 tests/e2e/run.py "$@"
