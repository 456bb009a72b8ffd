# SPDX-License-Identifier: MIT
# What a release holds and how it is packed: on Linux a Debian package (the
# program, its man page, the copyright and changelog) and the source
# tarball; on Windows a zip with the .exe, ombrix-missing.exe, README.txt,
# LICENSE.txt and the Explorer menu's scripts. Every version shown anywhere
# comes from project(VERSION).
include(GNUInstallDirs)
set(ombrix_packaging ${CMAKE_CURRENT_LIST_DIR})
set(ombrix_generated ${PROJECT_BINARY_DIR}/packaging)
# Folders made while installing are 0755 whatever the umask: a system
# folder must not be group-writable, and a package must not depend on the
# umask it was built under.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  include(${ombrix_packaging}/windows.cmake)
else()
  include(${ombrix_packaging}/unix.cmake)
endif()

set(CPACK_PACKAGE_NAME ombrix)
set(CPACK_PACKAGE_VENDOR "${OMBRIX_AUTHORS}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${ombrix_packaging}/description.txt)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

# Debian package: ombrix_0.1.0_amd64.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The Maintainer is whoever builds the package and answers for it, with a
# working address (Debian policy 3.3 and 5.6.2), not the upstream authors,
# who have no address yet (cmake/contact.cmake). So it is the builder's to
# give, here or as DEBFULLNAME and DEBEMAIL, the variables Debian's own
# tools (dch, dh_make) take it from; without one the .deb is not made
# (packaging/cpack_project_config.cmake says so).
set(OMBRIX_PACKAGE_MAINTAINER "" CACHE STRING
  "The Debian package's Maintainer: the name and working e-mail address of whoever builds the package, as \"Name <address>\"; empty: DEBFULLNAME <DEBEMAIL>")
set(ombrix_maintainer "${OMBRIX_PACKAGE_MAINTAINER}")
if(ombrix_maintainer STREQUAL "" AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if("$ENV{DEBEMAIL}" MATCHES "<")
    set(ombrix_maintainer "$ENV{DEBEMAIL}")  # already "Name <address>", as dch allows
  else()
    set(ombrix_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ombrix_maintainer}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${OMBRIX_HOMEPAGE}")  # no field while empty
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Source tarball: ombrix-0.1.0.tar.gz of the files that git tracks; the
# project config file below works out the rest to leave out when cpack runs.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME "ombrix-${PROJECT_VERSION}")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/\\\\.git$" "/build/")
set(CPACK_PROJECT_CONFIG_FILE ${ombrix_packaging}/cpack_project_config.cmake)
set(CPACK_OMBRIX_SOURCE_DIR ${PROJECT_SOURCE_DIR})  # for the project config file

# Every package is the same bytes from the same commit, and is listed in
# SHA256SUMS beside it: the project config file sets the date, the pre-build
# script records it in the source tarball, and the post-build script does
# what no CPack setting does and writes SHA256SUMS.
set(CPACK_PRE_BUILD_SCRIPTS ${ombrix_packaging}/cpack_pre_build.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${ombrix_packaging}/cpack_post_build.cmake)

include(CPack)
