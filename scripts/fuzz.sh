#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer and the
# C++ library's assertions), makes the seed corpus, and runs every target SECONDS seconds, all
# at once. A finding stops its target; its input is kept in BUILD/fuzz-findings/TARGET/ and the
# script exits non-zero.
# Usage: scripts/fuzz.sh SECONDS [BUILD_DIR]   (BUILD_DIR default: build-fuzz; reused when it
# already holds a fuzz build)
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:?usage: scripts/fuzz.sh SECONDS [BUILD_DIR]}"
build="${2:-$root/build-fuzz}"
command -v clang++ >/dev/null || { echo "fuzz: clang++ is needed" >&2; exit 1; }
if [ ! -x "$build/fuzz/encode_fuzz" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
    -DZABREL_WERROR=ON -DZABREL_FUZZ=ON -DZABREL_BENCH=OFF -DZABREL_TESTS=OFF >/dev/null || exit 1
fi
build="$(cd "$build" && pwd)"
cmake --build "$build" -j4 --target wav_reader_fuzz encode_fuzz options_fuzz make_corpus >/dev/null || exit 1
seeds="$build/fuzz-seeds"
rm -rf "$seeds"
"$build/fuzz/make_corpus" "$seeds" >/dev/null || exit 1
# The targets write their files under TMPDIR: a folder of this run's own (in memory where there
# is /dev/shm), removed at the end, since a target ended by its time limit leaves its files.
tmp_base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && tmp_base=/dev/shm
scratch="$(mktemp -d "$tmp_base/zabrel_fuzz.XXXXXX")" || exit 1
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
pids=()
for target in wav_reader encode options; do
  corpus="$build/fuzz-corpus/$target"
  findings="$build/fuzz-findings/$target"
  mkdir -p "$corpus" "$findings"
  "$build/fuzz/${target}_fuzz" "$corpus" "$seeds/$target" -max_total_time="$seconds" \
    -max_len=16384 -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" >"$build/fuzz-$target.log" 2>&1 &
  pids+=($!)
done
status=0
i=0
for target in wav_reader encode options; do
  if wait "${pids[$i]}"; then
    echo "fuzz $target: $(grep -E '^stat::number_of_executed_units' "$build/fuzz-$target.log" | awk '{print $2}') runs in ${seconds} s, no finding"
  else
    echo "fuzz $target: FINDING (log: $build/fuzz-$target.log, input in $build/fuzz-findings/$target/)"
    tail -n 30 "$build/fuzz-$target.log"
    status=1
  fi
  i=$((i + 1))
done
exit "$status"
