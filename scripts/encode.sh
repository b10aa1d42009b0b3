#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds the encoder (Release) and encodes FILE (any audio file the
# tool reads: song.wav, song.flac, "take 3.aiff") into the same name with .mp3 for its
# extension. Without an argument it generates a 3-second stereo demo clip,
# build-release/demo.wav, and encodes that.
# Usage: scripts/encode.sh [FILE] [encoder options...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/packages.sh"
zabrel_install_missing
build="$root/build-release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZABREL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target zabrel_cli
if [ $# -ge 1 ]; then
  input="$1"
  shift
else
  g++ -std=c++20 -O2 -o "$build/make_demo_wav" "$root/scripts/make_demo_wav.cpp"
  input="$build/demo.wav"
  "$build/make_demo_wav" "$input"
fi
if [ ! -f "$input" ]; then
  echo "No such file: $input" >&2
  exit 2
fi
# The tool's rule for the output: the extension of the last component replaced by .mp3.
name="${input##*/}"
case "$name" in
  ?*.*) output="${input%.*}.mp3" ;;
  *) output="$input.mp3" ;;
esac
"$build/zabrel" "$@" "$input" "$output"
echo
echo "Written: $output"
echo "The tool is $build/zabrel (export PATH=\"$build:\$PATH\" puts it on the PATH of this shell)"
