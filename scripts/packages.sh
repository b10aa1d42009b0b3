# SPDX-License-Identifier: MIT
# Installs, with apt-get, the Debian packages the build and the tests need that are not
# installed yet (libsndfile1-dev reads the tool's inputs other than 16-bit PCM WAV; libtag1-dev
# writes the tags, python3-mutagen and ffmpeg's ffprobe read them back; mp3val and groff judge
# the output and the manual page; dpkg-dev's dpkg-shlibdeps gives the Debian packages their
# dependencies; the Python package is built with python3-dev and python3-pybind11 and tested
# with python3-numpy and python3-pytest; lintian checks the Debian packages; ninja-build and
# ccache run the test command's builds).
# Sourced by the other scripts.
# Installs those of the packages named that are not installed yet; returns apt-get's status.
zabrel_apt_install() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

zabrel_install_missing() {
  zabrel_apt_install cmake g++ make ninja-build ccache pkg-config libsndfile1-dev \
    libsoxr-dev libgtest-dev libmpg123-dev mp3val groff-base dpkg-dev python3-dev \
    python3-pybind11 python3-numpy python3-pytest lintian libtag1-dev python3-mutagen ffmpeg
}

# The cross check's compilers and qemu-user (scripts/check_cross.sh). Where apt-get cannot
# install them (another host architecture, no network) that check is skipped, not failed.
zabrel_install_cross() {
  zabrel_apt_install qemu-user g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu \
    g++-s390x-linux-gnu googletest ||
    echo "could not install the cross compilers and qemu-user: the cross check will be skipped"
  return 0
}

# The test command's build tools. Ninja, unless CMAKE_GENERATOR names another generator: it
# builds the targets of one `cmake --build --target` call in parallel, where the Makefiles build
# them one after the other (a build folder made before keeps its generator). ccache, unless a
# compiler launcher is given, with its cache in ROOT/build-ccache (empty in a fresh checkout):
# the builds compile many of the same sources with the same flags (the shared build all the
# release build's library, tool and Python module; the builds without libsndfile or libsoxr its
# core or its tool), and each of those is compiled once.
# Usage: zabrel_build_tools ROOT
zabrel_build_tools() {
  [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null && export CMAKE_GENERATOR=Ninja
  if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    export CCACHE_DIR="$1/build-ccache" CCACHE_DEPEND=1
  fi
  return 0
}
