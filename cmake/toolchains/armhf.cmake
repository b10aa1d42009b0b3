# SPDX-License-Identifier: MIT
# 32-bit ARM, hard-float (armhf), built with
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake (needs g++-arm-linux-gnueabihf).
set(zabrel_triplet arm-linux-gnueabihf)
set(zabrel_processor armv7-a)
set(zabrel_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
