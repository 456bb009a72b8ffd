# SPDX-License-Identifier: MIT
# Read by cpack for every package it makes. For the source tarball, leave
# out every file that git does not track, as the tree stands now.
cmake_policy(SET CMP0007 NEW)  # lists keep empty elements
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
if(CPACK_PACKAGE_FILE_NAME STREQUAL CPACK_SOURCE_PACKAGE_FILE_NAME)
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
