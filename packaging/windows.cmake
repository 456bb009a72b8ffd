# SPDX-License-Identifier: MIT
# The Windows build: a version resource and an application manifest built
# into each .exe, and a zip that holds ombrix.exe, ombrix-folder.exe and
# ombrix-missing.exe beside README.txt, LICENSE.txt (Ombrix's licence, then
# the notices of the runtime parts linked into the .exe files) and the
# Explorer menu's scripts.
include(${ombrix_packaging}/windows-resources.cmake)
# A release .exe carries no symbols: a third of the size.
target_link_options(ombrix PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
target_link_options(ombrix-missing PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
target_link_options(ombrix-folder PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)

# README.txt is written for Windows users (the developer README.md stays
# in the source tree); the scripts beside the .exe add and remove
# Explorer's "Convert to QOI". All get CR LF line ends: Notepad shows them,
# and cmd reads labels and blocks reliably only in that form.
set(ombrix_windows_texts
  ${ombrix_packaging}/windows/README.txt:README.txt
  ${PROJECT_SOURCE_DIR}/LICENSE:LICENSE.txt
  ${ombrix_packaging}/windows/explorer-menu-add.cmd:explorer-menu-add.cmd
  ${ombrix_packaging}/windows/explorer-menu-remove.cmd:explorer-menu-remove.cmd)
foreach(text IN LISTS ombrix_windows_texts)
  # Split at the last ":": a Windows host's source paths hold one (C:/).
  string(REGEX MATCH "^(.*):([^:]*)$" pair "${text}")
  set(source "${CMAKE_MATCH_1}")
  set(target "${CMAKE_MATCH_2}")
  file(READ ${source} content)
  if(target STREQUAL "README.txt")
    string(CONFIGURE "${content}" content @ONLY)
  elseif(target STREQUAL "LICENSE.txt")
    # The .exe files hold parts of MinGW-w64's runtime, whose licences ask
    # for their notices beside the program.
    file(READ ${ombrix_packaging}/windows/runtime-notices.txt notices)
    string(APPEND content "\n\n${notices}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${ombrix_packaging}/windows/runtime-notices.txt)
  endif()
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${ombrix_generated}/${target}.new "${content}")
  file(COPY_FILE ${ombrix_generated}/${target}.new ${ombrix_generated}/${target} ONLY_IF_DIFFERENT)
  install(FILES ${ombrix_generated}/${target} DESTINATION .)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endforeach()
install(TARGETS ombrix ombrix-folder ombrix-missing RUNTIME DESTINATION .)
