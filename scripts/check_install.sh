#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs a build into temporary prefixes and builds the examples against each install: through
# the CMake package, and through pkg-config the C example with gcc -std=c11 -Werror, linked with
# the shared library and (from an install without it) the static one. Every example must give
# the installed tool's bytes for the same samples in the pinned set's option sets and with -xing;
# the pkg-config file names the prefix plainly; the manual page is in place.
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
libdir="$(dirname "$pcdir")"
relative_libdir="${libdir#"$prefix"/}"  # lib, or lib/<multiarch> for the prefix /usr
pc() { PKG_CONFIG_PATH="$1" pkg-config "${@:2}" zabrel; }

# The include folder under the prefix as given at install time, no language standard imposed.
flags="$(pc "$pcdir" --cflags --libs)"
[ "${flags% }" = "-I$prefix/include -L$libdir -lzabrel" ] ||
  { echo "zabrel.pc gives \"$flags\""; exit 1; }

# The C example: shared from the whole install; static from an install without the shared library,
# with only what pkg-config --static adds.
gcc -std=c11 -Wall -Wextra -Werror -o "$work/encode_raw_c_shared" "$root/examples/encode_raw.c" \
  $(pc "$pcdir" --cflags --libs)
readelf -d "$work/encode_raw_c_shared" | grep -q 'NEEDED.*libzabrel\.so\.0'
static="$work/static"
cmake --install "$build" --prefix "$static" >/dev/null
rm "$static/$relative_libdir"/libzabrel.so*
gcc -std=c11 -Wall -Wextra -Werror -o "$work/encode_raw_c_static" "$root/examples/encode_raw.c" \
  $(pc "$static/$relative_libdir/pkgconfig" --static --cflags --libs)
! readelf -d "$work/encode_raw_c_static" | grep -q 'NEEDED.*libzabrel'
g++ -o "$work/encode_raw_pc" "$root/examples/encode_raw.cpp" $(pc "$pcdir" --cflags --libs)

# The shared library is found where it was installed.
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# One second of stereo noise at 44.1 kHz, raw and behind a 44-byte WAV header.
head -c 176400 /dev/urandom >"$work/noise.raw"
{
  printf 'RIFF\x34\xb1\x02\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00\x44\xac\x00\x00'
  printf '\x10\xb1\x02\x00\x04\x00\x10\x00data\x10\xb1\x02\x00'
  cat "$work/noise.raw"
} >"$work/noise.wav"
examples=("$work/example/encode_raw" "$work/example/encode_raw_c" "$work/encode_raw_c_shared"
          "$work/encode_raw_c_static" "$work/encode_raw_pc")
option_sets=("" "-v" "-crc" "-b 1" "-b 14" "-l" "-s" "-m" "-ns" "-nomask" "-noalias"
             "-cut 20 -cuth" "-factor 0" "-factor 1" "-v -rio500 -ns" "-xing" "-xing -v -b 5"
             "-xing -threads 3 -crc")
for options in "${option_sets[@]}"; do
  # shellcheck disable=SC2086  # the option sets are split into words
  "$prefix/bin/zabrel" -noinfo $options "$work/noise" >/dev/null
  for example in "${examples[@]}"; do
    # shellcheck disable=SC2086
    "$example" 44100 2 "$work/noise.raw" "$work/example.mp3" $options >"$work/example.out"
    cmp -s "$work/noise.mp3" "$work/example.mp3" ||
      { echo "$(basename "$example") $options: not the tool's bytes"; exit 1; }
    # 38 whole frames and a remainder above 480 bytes; with -xing, 1152 * 39 >= 577 + 44100.
    [ "$(cat "$work/example.out")" = "39 frames" ]
  done
done
# The last set has -xing: the table frame comes first, "Info" (CBR) after the header and 32 bytes
# of side information.
[ "$(head -c 40 "$work/example.mp3" | tail -c 4)" = "Info" ]
# Taken as 96 kHz, resampled with libsoxr to 48 kHz: 22050 samples, 19 frames and a remainder
# (the static examples link libsoxr through the package and pkg-config --static).
if grep -q '^ZABREL_SOXR:BOOL=ON' "$build/CMakeCache.txt"; then
  for example in "${examples[@]}"; do
    [ "$("$example" 96000 2 "$work/noise.raw" "$work/example.mp3")" = "20 frames" ] ||
      { echo "$(basename "$example"): not 20 frames from 96 kHz"; exit 1; }
  done
fi
"$prefix/bin/zabrel" -about >/dev/null
[ -f "$prefix/share/man/man1/zabrel.1.gz" ]
# The Python package where it was installed (when it was built), on the last option set.
python_dir="$prefix/lib/python3/dist-packages"
python_note=""
if [ -d "$python_dir/zabrel" ]; then
  PYTHONPATH="$python_dir" /usr/bin/python3 -c '
import sys, numpy, zabrel
samples = numpy.fromfile(sys.argv[1], "<i2").reshape(-1, 2)
assert zabrel.encode(samples, 44100, options=sys.argv[3:]) == open(sys.argv[2], "rb").read()
' "$work/noise.raw" "$work/noise.mp3" $options
  python_note="; the installed Python package too with $options"
fi
echo "install check: the CMake package, pkg-config (the C example static and shared), the installed tool and manual page work; ${#examples[@]} examples give the tool's bytes in ${#option_sets[@]} option sets$python_note"
