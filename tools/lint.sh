#!/usr/bin/env bash
# `make lint`: the naming check of .clang-tidy over every source file of src/ and the headers
# of src/ they include, with the compile commands of the build tree given (default build).
# clang-tidy 16 is the first to read libstdc++ 12's <expected>; the extra arguments are the
# fuzz build's (Makefile): C++23 under clang's name, concepts and coroutines for Boost; a CI
# build tree's -Werror is for GCC, not for clang's own warnings here.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
root=$PWD
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy-16 -clang-tidy-binary clang-tidy-16 -p "$build" -quiet -j "$(nproc)" \
  -header-filter "^$root/(src|$build/layers)/" \
  -extra-arg=-std=c++2b -extra-arg=-D__cpp_concepts=202002L -extra-arg=-Wno-macro-redefined \
  -extra-arg=-DBOOST_ASIO_HAS_CO_AWAIT=1 -extra-arg=-DBOOST_ASIO_HAS_STD_COROUTINE=1 \
  -extra-arg=-Wno-error -extra-arg=-Wno-unknown-warning-option \
  "^$root/src/" >"$log" 2>&1 || status=$?
# A header's findings come once per source that includes it; clang's counts are noise.
grep -E '(warning|error):' "$log" | grep -v '^clang-tidy-16 ' | sort -u || true
if [ "$status" != 0 ]; then
  grep -qE '(warning|error):' "$log" || cat "$log"
  echo "lint: names off the rules of .clang-tidy (see above)"
  exit 1
fi
echo "lint: names follow .clang-tidy"
