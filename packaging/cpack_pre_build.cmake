# SPDX-License-Identifier: MIT
# Run by cpack once the files are staged, before it packs them.

# The folders that the install made are 0755 only as far as the umask lets
# them: CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS goes to mkdir, which
# takes the umask off, so under umask 027 or 077 the .deb would hold usr/,
# usr/bin/ and the rest as 0750 or 0700, and depend on the umask. The files
# have their modes set outright by the install rules.
cmake_policy(PUSH)
cmake_policy(SET CMP0009 NEW)  # no following links while globbing
file(GLOB_RECURSE staged_paths LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
cmake_policy(POP)
foreach(path IN LISTS staged_paths)
  if(IS_DIRECTORY ${path} AND NOT IS_SYMLINK ${path})
    file(CHMOD ${path} DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

# The source tarball records the date its packages are stamped with, for
# builds from it, where there is no git history to take the date from
# (packaging/cpack_project_config.cmake).
if(CPACK_PACKAGE_FILE_NAME STREQUAL CPACK_SOURCE_PACKAGE_FILE_NAME AND DEFINED ENV{SOURCE_DATE_EPOCH})
  file(WRITE ${CPACK_TEMPORARY_DIRECTORY}/SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}\n")
endif()
