#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds everything with warnings as errors and runs all tests (and
# the tool's input tests once more in a build without libsndfile, the encoder's in one without
# libsoxr); then
# builds the tests again with AddressSanitizer, UndefinedBehaviorSanitizer and the C++ library's
# assertions (build-sanitize: clang when installed, with the fuzz targets, else g++) and runs
# them all, and, with clang, fuzzes each target a few seconds; then runs the tests of the
# threads under ThreadSanitizer (build-threads).
# Exits non-zero when a build, a test or a fuzz target fails; the last line is the summary of
# the two test runs. ZABREL_JOBS sets the parallel jobs (default: the number of processors).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/packages.sh"
zabrel_install_missing || exit 1
zabrel_build_tools "$root"
jobs="${ZABREL_JOBS:-$(nproc)}"

# Builds $1 with the cmake options after it and runs its tests; prints ctest's summary line.
build_and_test() {
  local build="$1"
  shift
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZABREL_WERROR=ON "$@" >/dev/null || return 1
  cmake --build "$build" -j"$jobs" >/dev/null || { cmake --build "$build" -j1 2>&1 | tail -n 40; return 1; }
  ctest --test-dir "$build" --output-on-failure -j"$jobs" ${ctest_exclude:+-E "$ctest_exclude"} \
    >"$build/ctest.log" 2>&1
  local status=$?
  [ "$status" -eq 0 ] || grep -v -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' "$build/ctest.log"
  grep -E "tests passed|tests failed" "$build/ctest.log" | tail -n 1
  return "$status"
}

status=0
summary="$(build_and_test "$root/build-test")" || status=1
echo "release: $summary"
# The install, used from CMake and pkg-config: the static build above, and a build of the
# packages (prefix /usr, the tool linking the shared library), installed and packaged.
if [ "$status" -eq 0 ]; then
  "$root/scripts/check_install.sh" "$root/build-test" || status=1
  shared="$root/build-shared"
  { cmake -S "$root" -B "$shared" -DCMAKE_BUILD_TYPE=Release -DZABREL_WERROR=ON \
      -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX=/usr -DZABREL_TESTS=OFF -DZABREL_BENCH=OFF \
      >/dev/null &&
    cmake --build "$shared" -j"$jobs" >/dev/null &&
    "$root/scripts/check_install.sh" "$shared" &&
    "$root/scripts/check_package.sh" "$shared"; } || status=1
  # The same bytes on aarch64, armhf, i686 and s390x, under qemu-user.
  "$root/scripts/check_cross.sh" "$root/build-test" || status=1
fi

# Without libsndfile: the tool builds, reads 16-bit PCM WAV as always and refuses the formats
# only libsndfile reads, naming it.
if [ "$status" -eq 0 ]; then
  nosndfile="$root/build-nosndfile"
  { cmake -S "$root" -B "$nosndfile" -DCMAKE_BUILD_TYPE=Release -DZABREL_WERROR=ON \
      -DZABREL_SNDFILE=OFF -DZABREL_BENCH=OFF >/dev/null &&
    cmake --build "$nosndfile" -j"$jobs" --target zabrel_cli input_without_sndfile_test \
      wav_reader_test run_test >/dev/null &&
    ctest --test-dir "$nosndfile" -j"$jobs" -R '^(input_without_sndfile|wav_reader_test|run_test)\.' \
      >"$nosndfile/ctest.log" 2>&1 &&
    ! ldd "$nosndfile/zabrel" | grep -q libsndfile; } ||
    { echo "build without libsndfile: failed"; tail -n 20 "$nosndfile/ctest.log" 2>/dev/null; status=1; }
fi

# Without libsoxr: the library and the tool build, the encoder's tests pass, and every rate that
# needs resampling is refused naming libsoxr.
if [ "$status" -eq 0 ]; then
  nosoxr="$root/build-nosoxr"
  { cmake -S "$root" -B "$nosoxr" -DCMAKE_BUILD_TYPE=Release -DZABREL_WERROR=ON \
      -DZABREL_SOXR=OFF -DZABREL_BENCH=OFF -DZABREL_PYTHON=OFF >/dev/null &&
    cmake --build "$nosoxr" -j"$jobs" --target zabrel_cli resample_test float_input_test \
      encoder_test >/dev/null &&
    ctest --test-dir "$nosoxr" -j"$jobs" -R '^(resample|float_input|encoder)\.' \
      >"$nosoxr/ctest.log" 2>&1 &&
    ! ldd "$nosoxr/zabrel" | grep -q libsoxr; } ||
    { echo "build without libsoxr: failed"; tail -n 20 "$nosoxr/ctest.log" 2>/dev/null; status=1; }
fi

sanitize=(-DZABREL_SANITIZE=ON -DZABREL_BENCH=OFF)
command -v clang++ >/dev/null && sanitize+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZABREL_FUZZ=ON)
# Under the sanitizers the pinned output runs on one and three threads of each path: the other
# thread counts run the same code, and the release run above covers them all.
sanitized="$(ctest_exclude='pinned_output.*_(t2|t8|default)|libm_without_fma' \
  build_and_test "$root/build-sanitize" "${sanitize[@]}")" || status=1
echo "sanitized: $sanitized"
if [ "$status" -eq 0 ] && [ -x "$root/build-sanitize/fuzz/encode_fuzz" ]; then
  "$root/scripts/fuzz.sh" 7 "$root/build-sanitize" || status=1
fi

# The threads under ThreadSanitizer: the API in every calling pattern and failure, the tool's
# runs, the output file's flushing thread, the pinned output on 2, 3 and 8 threads of both
# paths. The same build is without TagLib (-DZABREL_TAGLIB=OFF) and runs the tag tests too: the
# tag options are refused, the rest works.
threads_build="$root/build-threads"
threaded="not run"
if [ "$status" -eq 0 ]; then
  threaded="$(
    cmake -S "$root" -B "$threads_build" -DCMAKE_BUILD_TYPE=Release -DZABREL_BENCH=OFF \
      -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DCMAKE_CXX_FLAGS=-fsanitize=thread \
      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DZABREL_TAGLIB=OFF >/dev/null &&
    cmake --build "$threads_build" -j"$jobs" --target encoder_test run_test pinned_output_test \
      id3_tag_test tag_run_test output_file_test >/dev/null &&
    { TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$threads_build" --output-on-failure \
        -j"$jobs" \
        -R '^encoder\.|^run_test\.|^output_file_test\.flushes|pinned_output.*_t(2|3|8) |^(utf8|tag_options|picture_file|id3_tag|tag_run)\.' \
        >"$threads_build/ctest.log" 2>&1 || grep -v -E ' Passed' "$threads_build/ctest.log"
      grep -E "tests passed|tests failed" "$threads_build/ctest.log" | tail -n 1; }
  )"
  grep -q "100% tests passed" <<<"$threaded" || status=1
fi
echo "threads: $threaded"
echo "release: $summary; sanitized: $sanitized; threads: $threaded"
exit "$status"
