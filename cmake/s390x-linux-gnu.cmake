# SPDX-License-Identifier: MIT
# Cross build for Linux on IBM Z, big-endian (g++-s390x-linux-gnu), run under
# qemu.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ombrix_triplet s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
