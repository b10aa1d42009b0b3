#!/bin/bash
# Installs a build into a temporary prefix and builds and runs the example against it, once
# through the CMake package and once through pkg-config, so that a broken install fails; the
# tool runs and the manual page is in place.
# Usage: scripts/check_install.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$root/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/example" >/dev/null
pcdir="$(dirname "$(find "$prefix" -name zabrel.pc)")"
g++ -o "$work/encode_raw_pc" "$root/examples/encode_raw.cpp" \
  $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs --static zabrel)
# A shared library is found where it was installed.
export LD_LIBRARY_PATH="$(dirname "$pcdir")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# One second of stereo noise at 44.1 kHz: 39 frames (38 of 4608 bytes, and a remainder above 480).
head -c 176400 /dev/urandom >"$work/noise.raw"
for example in "$work/example/encode_raw" "$work/encode_raw_pc"; do
  [ "$("$example" 44100 2 "$work/noise.raw" "$work/noise.mp3" -v)" = "39 frames" ]
  [ -s "$work/noise.mp3" ]
  # With -xing the table frame comes first: "Xing" after the header and 32 bytes of side info.
  [ "$("$example" 44100 2 "$work/noise.raw" "$work/noise.mp3" -v -xing)" = "39 frames" ]
  [ "$(head -c 40 "$work/noise.mp3" | tail -c 4)" = "Xing" ]
done
"$prefix/bin/zabrel" -about >/dev/null
[ -f "$prefix/share/man/man1/zabrel.1" ]
echo "install check: the CMake package, pkg-config, the installed tool and manual page work"
