# SPDX-License-Identifier: MIT
# Shared part of the cross toolchains: Debian's g++-<triplet> cross compiler, its libraries
# under /usr/<triplet>, and qemu-user to run what is built (CMAKE_CROSSCOMPILING_EMULATOR: the
# test discovery and ctest run the target's executables through it). LD_LIBRARY_PATH keeps the
# dynamic loader to the target's libraries: without it the i386 one also takes the host's
# 32-bit multilib libc (/lib32, through the host's ld.so.cache), of another build than itself,
# and hangs in pthread_create. The file that includes this one sets zabrel_triplet,
# zabrel_processor and zabrel_qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${zabrel_processor})
set(CMAKE_C_COMPILER ${zabrel_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${zabrel_triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${zabrel_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${zabrel_qemu} -L /usr/${zabrel_triplet}
    -E LD_LIBRARY_PATH=/usr/${zabrel_triplet}/lib)
