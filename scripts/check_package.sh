#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages of a build (cpack -G DEB; a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_SHARED_LIBS=ON, as scripts/test.sh does) and checks them:
# each package's files and dependencies, no file in two packages, the copyright file, changelog,
# compressed manual page and stripped binaries, lintian without an error (when installed); then
# unpacks them into a scratch root and runs the tool and the Python package from there, which
# must give the same bytes. The packages are left in BUILD_DIR/packages.
# Usage: scripts/check_package.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
out="$build/packages"  # kept: the packages the README points to
rm -rf "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
rm -rf "$out/_CPack_Packages"
version="$(sed -n 's/^CPACK_PACKAGE_VERSION:[^=]*=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[^=]*=//p' "$build/CMakeCache.txt")"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
lib="usr/lib/$multiarch"

packages=(zabrel libzabrel0 libzabrel-dev)
[ -n "$(ls "$out"/python3-zabrel_*.deb 2>/dev/null)" ] && packages+=(python3-zabrel)
fail() { echo "package check: $*"; exit 1; }

# What each package holds: patterns, each matching one of its files; a file of no pattern is a
# stray. The doc folder's two files come on top.
declare -A holds=(
  [zabrel]="^\./usr/bin/zabrel$ ^\./usr/share/man/man1/zabrel\.1\.gz$"
  [libzabrel0]="^\./$lib/libzabrel\.so\.0$ ^\./$lib/libzabrel\.so\.$version$"
  [libzabrel-dev]="^\./usr/include/zabrel/zabrel\.h$ ^\./usr/include/zabrel/encoder\.h$ ^\./usr/include/zabrel/export\.h$ ^\./$lib/libzabrel\.a$ ^\./$lib/libzabrel\.so$ ^\./$lib/pkgconfig/zabrel\.pc$ ^\./$lib/cmake/zabrel/zabrelConfig\.cmake$ ^\./$lib/cmake/zabrel/zabrelConfigVersion\.cmake$ ^\./$lib/cmake/zabrel/zabrelTargets\.cmake$ ^\./$lib/cmake/zabrel/zabrelTargets-release\.cmake$"
  [python3-zabrel]="^\./usr/lib/python3/dist-packages/zabrel/__init__\.py$ ^\./usr/lib/python3/dist-packages/zabrel/_zabrel\.cpython-[0-9]+-$multiarch\.so$"
)
declare -A needs=(
  [zabrel]="libzabrel0 (= $version)"
  [libzabrel0]="libc6"
  [libzabrel-dev]="libzabrel0 (= $version)"
  [python3-zabrel]="python3-numpy"
)
: >"$work/all-files"
for package in "${packages[@]}"; do
  deb="$out/${package}_${version}_$(dpkg --print-architecture).deb"
  [ -f "$deb" ] || fail "no $deb (made: $(ls "$out"))"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' >"$work/$package.files"
  patterns=(${holds[$package]} "^\./usr/share/doc/$package/copyright$"
            "^\./usr/share/doc/$package/changelog\.gz$")
  for pattern in "${patterns[@]}"; do
    [ "$(grep -c -E "$pattern" "$work/$package.files")" -eq 1 ] || fail "$package lacks $pattern"
  done
  stray="$(grep -v -E "$(IFS='|'; echo "${patterns[*]}")" "$work/$package.files" || true)"
  [ -z "$stray" ] || fail "$package holds what it should not: $stray"
  depends="$(dpkg-deb -f "$deb" Depends)"
  [[ "$depends" == *"${needs[$package]}"* ]] || fail "$package depends on \"$depends\", not ${needs[$package]}"
  echo "$package: $depends" >>"$work/depends"
  cat "$work/$package.files" >>"$work/all-files"
  dpkg -x "$deb" "$work/root"
done
twice="$(sort "$work/all-files" | uniq -d)"
[ -z "$twice" ] || fail "in two packages: $twice"

# Unpacked: every ELF file stripped, the manual page and changelog compressed.
root="$work/root"
while read -r path; do
  if file -b "$root/$path" | grep -q '^ELF.*not stripped'; then fail "not stripped: $path"; fi
done < <(sed 's|^\./||' "$work/all-files")
gzip -t "$root/usr/share/man/man1/zabrel.1.gz" "$root/usr/share/doc/zabrel/changelog.gz"
grep -q '^License: Expat' "$root/usr/share/doc/libzabrel0/copyright"

lintian_note="lintian not installed"
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$out"/*.deb >"$work/lintian.log" 2>&1 || true
  if grep -q '^E:' "$work/lintian.log"; then cat "$work/lintian.log"; fail "lintian reports errors"; fi
  lintian_note="lintian: no error, $(grep -c '^W:' "$work/lintian.log" || true) warnings"
  grep '^W:' "$work/lintian.log" || true
fi

# The unpacked tool and Python package, on one second of stereo noise behind a 44-byte WAV header.
export LD_LIBRARY_PATH="$root/$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
tool="$root/usr/bin/zabrel"
"$tool" -about >/dev/null
{
  printf 'RIFF\x34\xb1\x02\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00\x44\xac\x00\x00'
  printf '\x10\xb1\x02\x00\x04\x00\x10\x00data\x10\xb1\x02\x00'
  head -c 176400 /dev/urandom
} >"$work/noise.wav"
"$tool" -xing -v -noinfo "$work/noise" >/dev/null
[ -s "$work/noise.mp3" ]
python_note=""
if [[ " ${packages[*]} " == *" python3-zabrel "* ]]; then
  PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 - "$work/noise.wav" "$work/noise.mp3" <<'EOF'
import sys, wave
import numpy, zabrel
with wave.open(sys.argv[1]) as w:
    samples = numpy.frombuffer(w.readframes(w.getnframes()), "<i2").reshape(-1, 2)
assert zabrel.encode(samples, 44100, options=["-xing", "-v"]) == open(sys.argv[2], "rb").read()
EOF
  python_note="; the unpacked Python package gives the tool's bytes"
fi
echo "package check: ${packages[*]} ($version); $lintian_note; the unpacked tool runs$python_note"
sed 's/^/  /' "$work/depends"
