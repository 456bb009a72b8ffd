# SPDX-License-Identifier: MIT
# Run by cpack once the files are staged. The source tarball records the
# date its packages are stamped with, for builds from it, where there is no
# git history to take the date from (packaging/cpack_project_config.cmake).
if(CPACK_PACKAGE_FILE_NAME STREQUAL CPACK_SOURCE_PACKAGE_FILE_NAME AND DEFINED ENV{SOURCE_DATE_EPOCH})
  file(WRITE ${CPACK_TEMPORARY_DIRECTORY}/SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}\n")
endif()
