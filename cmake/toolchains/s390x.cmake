# SPDX-License-Identifier: MIT
# big-endian 64-bit IBM Z (s390x), built with
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x.cmake (needs g++-s390x-linux-gnu).
set(zabrel_triplet s390x-linux-gnu)
set(zabrel_processor s390x)
set(zabrel_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
