# SPDX-License-Identifier: MIT
# The Windows build: a version resource and an application manifest built
# into the .exe, and a zip that holds the .exe beside README.txt and
# LICENSE.txt with the CR LF line ends that Notepad users expect.
enable_language(RC)
configure_file(${ombrix_packaging}/ombrix.exe.manifest.in ${ombrix_generated}/ombrix.exe.manifest @ONLY)
configure_file(${ombrix_packaging}/ombrix.rc.in ${ombrix_generated}/ombrix.rc @ONLY)
target_sources(ombrix PRIVATE ${ombrix_generated}/ombrix.rc)
set_property(SOURCE ${ombrix_generated}/ombrix.rc APPEND PROPERTY OBJECT_DEPENDS
  ${ombrix_generated}/ombrix.exe.manifest)
# A release .exe carries no symbols: a third of the size.
target_link_options(ombrix PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)

foreach(text README.md:README.txt LICENSE:LICENSE.txt)
  string(REPLACE ":" ";" names ${text})
  list(GET names 0 source)
  list(GET names 1 target)
  file(READ ${PROJECT_SOURCE_DIR}/${source} content)
  file(CONFIGURE OUTPUT ${ombrix_generated}/${target} CONTENT "${content}" @ONLY
    NEWLINE_STYLE CRLF)
  install(FILES ${ombrix_generated}/${target} DESTINATION .)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE)
install(TARGETS ombrix RUNTIME DESTINATION .)
