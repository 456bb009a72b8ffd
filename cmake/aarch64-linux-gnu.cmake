# SPDX-License-Identifier: MIT
# Cross build for Linux on 64-bit Arm (g++-aarch64-linux-gnu), run under qemu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ombrix_triplet aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
