# SPDX-License-Identifier: MIT
# Read by cpack for every package it makes.
cmake_policy(SET CMP0007 NEW)  # lists keep empty elements
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)

# A Debian package names whoever builds it as its Maintainer, with a working
# address (packaging/packaging.cmake): there is no default to fall back on.
if(CPACK_GENERATOR STREQUAL "DEB" AND "${CPACK_DEBIAN_PACKAGE_MAINTAINER}" STREQUAL "")
  message(FATAL_ERROR "The Debian package needs a Maintainer: the name and working e-mail address of "
    "whoever builds it. Set DEBFULLNAME and DEBEMAIL before configuring, or configure with "
    "-DOMBRIX_PACKAGE_MAINTAINER=\"Your Name <you@your.domain>\".")
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CPACK_OMBRIX_INSTALL_PREFIX})  # see packaging/unix.cmake
endif()

# Every time stamp in a package is SOURCE_DATE_EPOCH, so that the same
# commit packs to the same bytes whenever it is built. Unless it is set, it
# is the date recorded in the source tarball (packaging/cpack_pre_build.cmake
# writes it) or, in a git checkout, the date of its commit. The zip's entries
# hold local time: UTC makes them the same in every time zone, also where
# strip-nondeterminism is missing and CPack's zip is kept as it is.
set(ENV{TZ} UTC0)
# Only the source folder's own repository counts: a tarball unpacked inside
# another one must take neither that one's date nor its list of files.
execute_process(COMMAND git rev-parse --show-toplevel
  WORKING_DIRECTORY ${CPACK_OMBRIX_SOURCE_DIR}
  OUTPUT_VARIABLE ombrix_git_top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
set(ombrix_in_git OFF)
if(status EQUAL 0)
  file(REAL_PATH ${ombrix_git_top} ombrix_git_top)
  file(REAL_PATH ${CPACK_OMBRIX_SOURCE_DIR} ombrix_source_dir)
  if(ombrix_git_top STREQUAL ombrix_source_dir)
    set(ombrix_in_git ON)
  endif()
endif()
set(ombrix_recorded_date ${CPACK_OMBRIX_SOURCE_DIR}/SOURCE_DATE_EPOCH)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  # The builder's own choice.
elseif(EXISTS ${ombrix_recorded_date})
  file(STRINGS ${ombrix_recorded_date} ombrix_date LIMIT_COUNT 1 REGEX "^[0-9]+$")
  set(ENV{SOURCE_DATE_EPOCH} "${ombrix_date}")
elseif(ombrix_in_git)
  execute_process(COMMAND git log -1 --format=%ct
    WORKING_DIRECTORY ${CPACK_OMBRIX_SOURCE_DIR}
    OUTPUT_VARIABLE ombrix_date OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(ENV{SOURCE_DATE_EPOCH} "${ombrix_date}")
endif()
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
  message(WARNING "No SOURCE_DATE_EPOCH, no recorded date and no git history: "
    "the packages carry the time of this build.")
endif()

# For the source tarball, leave out every file that git does not track, as
# the tree stands now.
if(CPACK_PACKAGE_FILE_NAME STREQUAL CPACK_SOURCE_PACKAGE_FILE_NAME AND ombrix_in_git)
  execute_process(COMMAND git -c core.quotePath=false ls-files
    WORKING_DIRECTORY ${CPACK_OMBRIX_SOURCE_DIR}
    OUTPUT_VARIABLE tracked RESULT_VARIABLE status)
  if(status EQUAL 0)
    string(REPLACE "\n" ";" tracked "${tracked}")
    file(GLOB_RECURSE present LIST_DIRECTORIES false RELATIVE ${CPACK_OMBRIX_SOURCE_DIR}
      ${CPACK_OMBRIX_SOURCE_DIR}/*)
    foreach(path IN LISTS present)
      if(path MATCHES "^(\\.git|build)/")
        continue()
      endif()
      if(NOT path IN_LIST tracked)
        string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${CPACK_OMBRIX_SOURCE_DIR}/${path}")
        list(APPEND CPACK_IGNORE_FILES "^${pattern}$")
      endif()
    endforeach()
  endif()
endif()
