#!/bin/bash
# SPDX-License-Identifier: MIT
# The same bytes on other architectures: for aarch64, armhf, i686 and s390x, builds GoogleTest
# (from /usr/src/googletest), the library, the tool and a few tests with Debian's cross
# compilers (cmake/toolchains/) and runs them under qemu-user: on each, the pinned output
# (all its rows, two threads; no AVX2 kernels there), and on big-endian s390x also the tests of
# the code that reads and writes bytes (WAV reader, bit buffer, main data, Huffman tables,
# Xing/Info frame, sample framer, C interface). Then checks that no library holds a fused
# multiply-add (nor, on i686, x87 arithmetic) and that every compile command of these builds and
# of a native one has -ffp-contract=off and none of the flags that change roundings; and that
# CMake refuses a native configuration with x87 arithmetic.
#
#   scripts/check_cross.sh [X86_64_BUILD]
#
# X86_64_BUILD: a native build whose libzabrel.a is checked for fused instructions too.
# ZABREL_CROSS picks the targets (default "aarch64 armhf i686 s390x"), ZABREL_JOBS the parallel
# jobs. Builds in build-cross/. Without the cross compilers or qemu-user it prints one line and
# exits 0; it exits 1 when a build or a check fails.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${ZABREL_JOBS:-$(nproc)}"
native_build="${1:-}"
out="$root/build-cross"
read -r -a targets <<<"${ZABREL_CROSS:-aarch64 armhf i686 s390x}"
. "$root/scripts/packages.sh"
zabrel_install_cross
zabrel_build_tools "$root"

declare -A triplet=([aarch64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf
                    [i686]=i686-linux-gnu [s390x]=s390x-linux-gnu)
declare -A qemu=([aarch64]=qemu-aarch64 [armhf]=qemu-arm [i686]=qemu-i386 [s390x]=qemu-s390x)
# Fused multiply-add instructions of each target (objdump's names), and on i686 the x87
# arithmetic that -mfpmath=sse keeps out.
declare -A fused=([aarch64]='f(n)?m(add|sub)|fml[as]' [armhf]='vfn?m[as]'
                  [i686]='v?fn?m(add|sub)[0-9]*[ps][sd]|f(add|sub|subr|mul|div|divr|sqrt)[lsp]?'
                  [s390x]='m[as][de]br?|(w|v)fn?m[as][sd]b'
                  [x86_64]='v?fn?m(add|sub)[0-9]*[ps][sd]')
# The byte-level tests run on the big-endian target.
big_endian_tests=(wav_reader_test bit_buffer_test main_data_test huffman_test info_frame_test
                  sample_framer_test c_api_test)

rows="$(grep -c '^ *{"' "$root/tests/tool/pinned_hashes.inc")"
status=0

# Each compile command of a build's compile_commands.json keeps the rounding of every
# operation: -ffp-contract=off, no fast-math, no -march=native, no FMA, and -mno-fma wherever
# AVX2 is on.
check_flags() {
  local commands="$1/compile_commands.json"
  local bad
  bad="$(grep '"command"' "$commands" | grep -v -e '-ffp-contract=off' ;
         grep '"command"' "$commands" |
           grep -E -e '-ffast-math|-Ofast|-march=native|-mfma|-ffp-contract=(fast|on)|-funsafe-math' ;
         grep '"command"' "$commands" | grep -e '-mavx2' | grep -v -e '-mno-fma')"
  [ -z "$bad" ] && return 0
  echo "cross: compile commands in $1 that may change roundings:"
  echo "$bad" | cut -c 1-300
  return 1
}

# Fused (or x87) instructions in a library's code, by objdump.
check_code() {
  local arch="$1" objdump="$2" lib="$3"
  local found
  found="$("$objdump" -d --no-show-raw-insn "$lib" | grep -E "^ +[0-9a-f]+:"$'\t'"(${fused[$arch]})([.[:space:]]|$)")"
  [ -z "$found" ] && return 0
  echo "cross: $arch: $lib holds instructions that round differently:"
  echo "$found" | head -n 20
  return 1
}

# The native build: its code, every compile command of its configuration, and the refusal of
# x87 arithmetic.
if [ -n "$native_build" ]; then
  mkdir -p "$out"
  native_flags="$out/x86_64-flags"
  { cmake -S "$root" -B "$native_flags" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
      >"$native_flags.log" 2>&1 && check_flags "$native_flags"; } || status=1
  check_code x86_64 objdump "$native_build/libzabrel.a" || status=1
  x87="$out/x86_64-x87"
  rm -rf "$x87"
  if cmake -S "$root" -B "$x87" -DCMAKE_CXX_FLAGS=-mfpmath=387 -DZABREL_TESTS=OFF -DZABREL_BENCH=OFF \
       >"$x87.log" 2>&1 || ! grep -q 'ZABREL needs floating-point arithmetic that rounds' "$x87.log"; then
    echo "cross: a configuration with x87 arithmetic (-mfpmath=387) was not refused"
    status=1
  fi
fi

missing=()
for arch in "${targets[@]}"; do
  command -v "${triplet[$arch]}-g++" >/dev/null || missing+=("g++-${triplet[$arch]}")
  command -v "${qemu[$arch]}" >/dev/null || missing+=("${qemu[$arch]} (qemu-user)")
done
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=("/usr/src/googletest (googletest)")
if [ ${#missing[@]} -ne 0 ]; then
  echo "cross: skipped, not installed: ${missing[*]}"
  exit "$status"
fi

# GoogleTest for each target, all in the background from the start: a configuration and one
# large source leave a processor idle that the other builds use.
declare -A gtest_pid run_pid
build_gtest() {
  local arch="$1"
  local dir="$out/$arch"
  cmake -S /usr/src/googletest -B "$dir/googletest-build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$arch.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$dir/googletest" &&
    cmake --build "$dir/googletest-build" -j"$jobs" && cmake --install "$dir/googletest-build"
}
for arch in "${targets[@]}"; do
  mkdir -p "$out/$arch"
  if [ ! -f "$out/$arch/googletest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    build_gtest "$arch" >"$out/$arch/googletest.log" 2>&1 &
    gtest_pid[$arch]=$!
  fi
done

# Builds the library and the tests of target $1 and checks its compile commands and code.
# Returns 0, 1 when a check failed, 2 when the build failed.
build_target() {
  local arch="$1"
  local dir="$out/$arch"
  local log="$dir/check.log"
  local gtest="$dir/googletest"
  if [ -n "${gtest_pid[$arch]:-}" ] && ! wait "${gtest_pid[$arch]}"; then
    echo "cross: $arch: GoogleTest build failed"
    tail -n 20 "$dir/googletest.log"
    return 2
  fi
  local build_targets=(zabrel pinned_output_test)
  [ "$arch" = s390x ] && build_targets+=("${big_endian_tests[@]}")
  if ! { cmake -S "$root" -B "$dir/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$arch.cmake" \
           -DCMAKE_BUILD_TYPE=Release -DZABREL_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
           -DZABREL_BENCH=OFF -DZABREL_DECODER_TESTS=OFF -DZABREL_SOXR=OFF -DZABREL_SNDFILE=OFF \
           -DZABREL_PYTHON=OFF -DZABREL_TAGLIB=OFF -DGTest_DIR="$gtest/lib/cmake/GTest" &&
         cmake --build "$dir/build" -j"$jobs" --target "${build_targets[@]}"; } >"$log" 2>&1; then
    echo "cross: $arch: build failed"
    grep -E -A 5 'error|Error' "$log" | head -n 40
    return 2
  fi
  local checked=0
  check_flags "$dir/build" || checked=1
  check_code "$arch" "${triplet[$arch]}-objdump" "$dir/build/libzabrel.a" || checked=1
  return "$checked"
}

# Runs the tests of target $1 under qemu and prints its line; returns 1 when one fails.
run_target() {
  local arch="$1"
  local dir="$out/$arch"
  local status=0
  # The target's own libraries only (see cmake/toolchains/linux-gnu-cross.cmake).
  local emulator=(timeout 900 "${qemu[$arch]}" -L "/usr/${triplet[$arch]}" -E "LD_LIBRARY_PATH=/usr/${triplet[$arch]}/lib")
  "${emulator[@]}" "$dir/build/pinned_output_test" --gtest_filter='*/baseline_t2' \
    >"$dir/pinned.log" 2>&1
  local pinned_status=$?
  local differing result
  differing="$(grep -c ': Failure$' "$dir/pinned.log")"
  if [ "$pinned_status" -eq 0 ] && grep -q '^\[  PASSED  \] 1 test' "$dir/pinned.log"; then
    result="$arch: pinned output $rows of $rows rows identical"
  else
    result="$arch: pinned output FAILED, $differing of $rows rows differ"
    grep -E -A 12 ': Failure$' "$dir/pinned.log" | grep -E '^(music|speech|quiet)[0-9]+ ' |
      sed 's/^/cross:   /' | head -n 40
    status=1
  fi
  if [ "$arch" = s390x ]; then
    local passed=0 test
    for test in "${big_endian_tests[@]}"; do
      if "${emulator[@]}" "$dir/build/$test" >"$dir/$test.log" 2>&1; then
        passed=$((passed + 1))
      else
        grep -E -B 2 -A 8 'Failure|FAILED' "$dir/$test.log" | head -n 40
        status=1
      fi
    done
    result+=", byte-level tests: $passed of ${#big_endian_tests[@]} executables passed"
  fi
  echo "cross: $result"
  return "$status"
}

# One build after the other, s390x first (its runs take longest); each target's runs go on in
# the background while the next one builds. The lines come in the order of the targets.
order=()
for arch in "${targets[@]}"; do [ "$arch" = s390x ] && order+=("$arch"); done
for arch in "${targets[@]}"; do [ "$arch" = s390x ] || order+=("$arch"); done
for arch in "${order[@]}"; do
  report="$out/$arch/report"
  build_target "$arch" >"$report" 2>&1
  built=$?
  [ "$built" -eq 0 ] || status=1
  if [ "$built" -ne 2 ]; then
    run_target "$arch" >>"$report" 2>&1 &
    run_pid[$arch]=$!
  fi
done
for arch in "${targets[@]}"; do
  if [ -n "${run_pid[$arch]:-}" ]; then wait "${run_pid[$arch]}" || status=1; fi
  cat "$out/$arch/report"
done

[ "$status" -eq 0 ] && echo "cross: no fused multiply-add in the libraries; every compile command has -ffp-contract=off"
exit "$status"
