#!/bin/bash
# Builds the Debian package of a build (cpack -G DEB), checks its contents and dependencies,
# unpacks it into a scratch root and runs the tool from there on a generated clip.
# Usage: scripts/check_package.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb="$(ls "$work"/out/zabrel_*.deb)"
dpkg-deb -c "$deb" | awk '{ print $NF }' >"$work/contents"
for path in ./usr/bin/zabrel ./usr/include/zabrel/encoder.h ./usr/share/man/man1/zabrel.1 \
    zabrelConfig.cmake zabrelConfigVersion.cmake zabrelTargets.cmake zabrel.pc libzabrel; do
  grep -q -- "$path" "$work/contents" || { echo "package lacks $path"; exit 1; }
done
depends="$(dpkg-deb -f "$deb" Depends)"
case "$depends" in
  *libc6*) ;;
  *) echo "package depends on \"$depends\", without libc6"; exit 1 ;;
esac
dpkg -x "$deb" "$work/root"
tool="$work/root/usr/bin/zabrel"
# A shared library is found in the unpacked tree, as it would be in /usr/lib once installed.
export LD_LIBRARY_PATH="$work/root/usr/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
"$tool" -about >/dev/null
# One second of stereo noise behind a 44-byte WAV header.
{
  printf 'RIFF\x34\xb1\x02\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00\x44\xac\x00\x00'
  printf '\x10\xb1\x02\x00\x04\x00\x10\x00data\x10\xb1\x02\x00'
  head -c 176400 /dev/urandom
} >"$work/noise.wav"
"$tool" -xing -noinfo "$work/noise" >/dev/null
[ -s "$work/noise.mp3" ]
echo "package check: $(basename "$deb"), depends on $depends; the unpacked tool runs"
