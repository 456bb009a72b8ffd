# SPDX-License-Identifier: MIT
# The program linked statically, as a position-independent executable
# (-static-pie), where the toolchain can: a run over a small picture costs
# little more than starting a process, and half of a dynamically linked
# run went to loading and relocating the C++ runtime (bench/RESULTS.md,
# "The cost of a run"). Failing that, the C++ runtime alone is linked in,
# and failing that too (no static libraries installed), nothing.
# Not for the sanitizers or the fuzz targets, whose runtimes are shared
# libraries, nor on Windows, where MinGW links its own runtime in already.
# The tests that load code into the program (LD_PRELOAD) run a dynamically
# linked twin of it, ombrix_preloadable, built with the tests.
include(CheckCXXSourceCompiles)

if(WIN32 OR NOT OMBRIX_STATIC OR OMBRIX_SANITIZE OR OMBRIX_FUZZ)
  return()
endif()

set(ombrix_probe "#include <string>
  int main(int argc, char**) { return static_cast<int>(std::string(argc, 'x').size()); }")
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
check_cxx_source_compiles("${ombrix_probe}" OMBRIX_LINKS_STATIC_PIE)
set(CMAKE_REQUIRED_LINK_OPTIONS -static-libstdc++ -static-libgcc)
check_cxx_source_compiles("${ombrix_probe}" OMBRIX_LINKS_STATIC_CXX_RUNTIME)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(OMBRIX_LINKS_STATIC_PIE)
  target_link_options(ombrix PRIVATE -static-pie)
  set(OMBRIX_LINKED_STATICALLY ON)  # for the package's notes
elseif(OMBRIX_LINKS_STATIC_CXX_RUNTIME)
  target_link_options(ombrix PRIVATE -static-libstdc++ -static-libgcc)
endif()
