# SPDX-License-Identifier: MIT
# What every cross build for Linux shares; the toolchain file of each target
# sets CMAKE_SYSTEM_PROCESSOR and ombrix_triplet and includes this. Debian's
# cross compilers are g++-<triplet>, their libraries under /usr/<triplet>.
# The program and the tests run under qemu-user (qemu-user-static), which
# finds the target's libraries under -L; no binfmt registration or root is
# needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ombrix_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${ombrix_triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${ombrix_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR}-static -L /usr/${ombrix_triplet})
