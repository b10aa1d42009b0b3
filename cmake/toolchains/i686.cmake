# SPDX-License-Identifier: MIT
# 32-bit x86 (i386), built with
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686.cmake (needs g++-i686-linux-gnu).
set(zabrel_triplet i686-linux-gnu)
set(zabrel_processor i686)
set(zabrel_qemu qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
