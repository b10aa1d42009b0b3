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
# The install, used from CMake and pkg-config: the static build above, and a shared build of
# the library and the tool; the Debian package of the static build.
if [ "$status" -eq 0 ]; then
  "$root/scripts/check_install.sh" "$build" || status=1
  "$root/scripts/check_package.sh" "$build" || status=1
  shared="$root/build-shared"
  { cmake -S "$root" -B "$shared" -DCMAKE_BUILD_TYPE=Release -DZABREL_WERROR=ON \
      -DBUILD_SHARED_LIBS=ON -DZABREL_TESTS=OFF -DZABREL_BENCH=OFF >/dev/null &&
    cmake --build "$shared" -j"$(nproc)" --target zabrel zabrel_cli >/dev/null &&
    "$root/scripts/check_install.sh" "$shared"; } || status=1
fi
echo "$summary"
exit "$status"
