# SPDX-License-Identifier: MIT
# 64-bit ARM (arm64), built with
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64.cmake (needs g++-aarch64-linux-gnu).
set(zabrel_triplet aarch64-linux-gnu)
set(zabrel_processor aarch64)
set(zabrel_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
