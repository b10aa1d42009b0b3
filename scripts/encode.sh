#!/bin/bash
# Installs what is missing, builds the encoder (Release) and encodes FILE.wav into FILE.mp3.
# Without an argument it generates a 3-second stereo demo clip, build-release/demo.wav, and
# encodes that.
# Usage: scripts/encode.sh [FILE.wav] [encoder options...]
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
case "$input" in
  *.wav) ;;
  *) echo "The input must be a .wav file: $input" >&2; exit 2 ;;
esac
"$build/zabrel" "$@" "${input%.wav}"
echo
echo "Written: ${input%.wav}.mp3"
echo "The tool is $build/zabrel (export PATH=\"$build:\$PATH\" puts it on the PATH of this shell)"
