# SPDX-License-Identifier: MIT
# The hardening that Debian builds its own packages with, for every build of
# the program on Linux: the README's release build, the .deb, and the code
# that the tests and benchmarks run, which is the code users run. Each flag
# is kept only where the compiler takes it (the CET marks exist only on
# x86, branch protection only on 64-bit Arm). bench/RESULTS.md ("Hardening
# flags") has what they cost: nothing the benchmarks can tell. Not for the
# sanitizers or the fuzz targets, whose runtimes bring checks of their own,
# nor on Windows, whose linker marks the .exe for ASLR and DEP already.
#
# Also, for every build but Debug, paths in the objects are written relative
# to the source and build folders, so the program's bytes do not depend on
# where it was built; Debug builds keep full paths for the debugger.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

option(OMBRIX_HARDENING "Build with stack protection, fortified calls, immediate binding and read-only relocations" ON)

if(NOT WIN32)
  # The source folder first, the build folder second: when the build folder
  # is inside the source folder, the later, longer prefix is the one applied.
  add_compile_options(
    "$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
    "$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>")
endif()

# ombrix_harden(TARGET...): the flags, for the code that ships. The tests'
# and benchmarks' own code goes without: the encoder and driver they run
# are ombrix_core's, hardened as in the program.
set(ombrix_hardening_compile_flags "")
set(ombrix_hardening_link_flags "")
if(NOT (WIN32 OR NOT OMBRIX_HARDENING OR OMBRIX_SANITIZE OR OMBRIX_FUZZ))
  foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection -mbranch-protection=standard)
    string(MAKE_C_IDENTIFIER "OMBRIX_CXX_TAKES${flag}" takes_flag)
    check_cxx_compiler_flag(${flag} ${takes_flag})
    if(${takes_flag})
      list(APPEND ombrix_hardening_compile_flags ${flag})
    endif()
  endforeach()
  # The fortified C library calls need the optimiser's knowledge of object
  # sizes; an unoptimised build would only warn that they are off. Undefined
  # first, as some compilers define a level of their own.
  list(APPEND ombrix_hardening_compile_flags
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>"
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>")
  check_linker_flag(CXX "LINKER:-z,relro,-z,now" OMBRIX_LINKER_TAKES_RELRO_NOW)
  if(OMBRIX_LINKER_TAKES_RELRO_NOW)
    list(APPEND ombrix_hardening_link_flags "LINKER:-z,relro,-z,now")
  endif()
endif()

function(ombrix_harden)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${ombrix_hardening_compile_flags})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE ${ombrix_hardening_link_flags})
    endif()
  endforeach()
endfunction()
