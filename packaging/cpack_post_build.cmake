# SPDX-License-Identifier: MIT
# Run by cpack on each package it has made, before copying it to the build
# folder. CPack already stamps every entry with SOURCE_DATE_EPOCH; this makes
# the rest of each package independent of the build folder, umask and file
# system too, then lists the package's checksum in SHA256SUMS beside it.
#  - .deb: the ar headers of its three members carry the modes that the
#    umask gave the files CPack packed; strip-nondeterminism sets them to
#    0644, owner root (data.tar's own modes come from the install rules).
#  - .zip: the entries are in the order the folder lists them and carry the
#    builder's uid; strip-nondeterminism sorts them, gives the files 0644 or
#    0755 and clears the ids.
#  - .tar.gz: the entries are in the order the folder lists them, with the
#    modes that the checkout's umask gave and the builder's ids. No CPack
#    setting changes that, so it is packed again with GNU tar from the
#    staged files: in name order, modes 0644 and 0755, owner root, and
#    compressed without a name or time in the gzip header.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")

function(normalise_with_strip_nondeterminism package type)
  find_program(STRIP_NONDETERMINISM strip-nondeterminism)
  if(NOT STRIP_NONDETERMINISM OR epoch STREQUAL "")
    message(WARNING "${package}: no strip-nondeterminism or no SOURCE_DATE_EPOCH: "
      "its bytes depend on this build's folder and umask")
    return()
  endif()
  # Its ar normaliser is off unless asked for.
  execute_process(
    COMMAND ${STRIP_NONDETERMINISM} --normalizers=+${type} --type=${type} --timestamp=${epoch} ${package}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip-nondeterminism failed on ${package}")
  endif()
endfunction()

function(repack_tarball package)
  find_program(GNU_TAR NAMES gtar tar)
  find_program(GZIP gzip)
  execute_process(COMMAND ${GNU_TAR} --version OUTPUT_VARIABLE tar_version ERROR_QUIET)
  if(NOT tar_version MATCHES "GNU tar" OR NOT GZIP OR epoch STREQUAL "")
    message(WARNING "${package}: no GNU tar, gzip or SOURCE_DATE_EPOCH: "
      "its bytes depend on this build's folder, umask and file system")
    return()
  endif()
  get_filename_component(staged_parent ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY)
  get_filename_component(staged_top ${CPACK_TEMPORARY_DIRECTORY} NAME)
  execute_process(
    COMMAND ${GNU_TAR} --create --file=- --directory=${staged_parent} --sort=name
      --format=gnu --owner=root:0 --group=root:0 --mode=u=rwX,go=rX --mtime=@${epoch}
      ${staged_top}
    COMMAND ${GZIP} -9 --no-name
    OUTPUT_FILE ${package}.new RESULTS_VARIABLE statuses)
  if(NOT statuses STREQUAL "0;0")
    message(FATAL_ERROR "packing ${package} again failed: ${statuses}")
  endif()
  file(RENAME ${package}.new ${package})
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    normalise_with_strip_nondeterminism(${package} ar)
  elseif(package MATCHES "\\.zip$")
    normalise_with_strip_nondeterminism(${package} zip)
  elseif(package MATCHES "\\.tar\\.gz$")
    repack_tarball(${package})
  endif()
endforeach()

# SHA256SUMS lists every package of this build folder that it listed before
# and that is still there, and the ones just made, in name order, in the form
# that `sha256sum -c` reads.
set(sums_file ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS)
set(names "")
if(EXISTS ${sums_file})
  file(STRINGS ${sums_file} old_lines REGEX "^[0-9a-f]+  ")
  foreach(line IN LISTS old_lines)
    string(REGEX REPLACE "^([0-9a-f]+)  (.*)$" "\\1;\\2" sum_and_name "${line}")
    list(GET sum_and_name 0 sum)
    list(GET sum_and_name 1 name)
    if(EXISTS ${CPACK_PACKAGE_DIRECTORY}/${name})
      list(APPEND names "${name}")
      set("sum_of_${name}" ${sum})
    endif()
  endforeach()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  list(APPEND names "${name}")
  file(SHA256 ${package} "sum_of_${name}")
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
set(sums "")
foreach(name IN LISTS names)
  string(APPEND sums "${sum_of_${name}}  ${name}\n")
endforeach()
file(WRITE ${sums_file} "${sums}")
