#!/bin/sh
# SPDX-License-Identifier: MIT
# The shared library exports exactly the committed list: the C interface and the public C++ API,
# demangled, one a line, sorted. After a deliberate change of the public API, regenerate the
# list with: tests/abi/exported_symbols_test.sh LIBRARY LIST --update
# Usage: exported_symbols_test.sh LIBRARY LIST [--update]
set -eu
library="$1"
list="$2"
exported="$(nm -D --defined-only -C "$library" | cut -d' ' -f3- | LC_ALL=C sort -u)"
if [ "${3:-}" = "--update" ]; then
  printf '%s\n' "$exported" >"$list"
  exit 0
fi
if ! printf '%s\n' "$exported" | diff -u "$list" -; then
  echo "the exported symbols of $library differ from $list (- expected, + exported)"
  exit 1
fi
echo "$(printf '%s\n' "$exported" | wc -l) symbols, as listed"
