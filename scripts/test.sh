#!/bin/bash
# Installs what is missing, builds everything with warnings as errors and runs all tests.
# Exits non-zero when the build or any test fails; the last line is ctest's summary.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/packages.sh"
zabrel_install_missing || exit 1
build="$root/build-test"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZABREL_WERROR=ON || exit 1
cmake --build "$build" -j"$(nproc)" || exit 1
log="$build/ctest.log"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
summary="$(grep -E "tests passed|tests failed" "$log" | tail -n 1)"
[ "$status" -eq 0 ] && { "$root/scripts/check_install.sh" "$build" || status=1; }
echo "$summary"
exit "$status"
