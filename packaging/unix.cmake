# SPDX-License-Identifier: MIT
# Install layout on Linux, as Debian's policy has it: the programs, their
# man pages gzipped, and the copyright and changelog in the package's doc
# folder.
# ombrix-folder beside ombrix, which it finds there; ombrix-missing, the
# check that ends the README's many-machines recipes.
install(TARGETS ombrix ombrix-folder ombrix-missing RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The documents a user reads, in the package's doc folder beside the
# copyright and changelog, docs/ kept as a folder so that README.md's links
# to it hold. The man pages and the banner point to them.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/SECURITY.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/many-files.md ${PROJECT_SOURCE_DIR}/docs/outputs.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
set(ombrix_doc_dir ${CMAKE_INSTALL_FULL_DOCDIR})
# The Debian package installs where the install prefix says, so that the
# pages name the folder it fills (/usr/share/doc/ombrix with the package
# preset's /usr): packaging/cpack_project_config.cmake tells the DEB
# generator, whose own default is /usr whatever the prefix.
set(CPACK_OMBRIX_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

# Each page's AUTHORS and REPORTING BUGS, from cmake/contact.cmake.
set(ombrix_man_authors ".SH AUTHORS\nWritten by ${OMBRIX_AUTHORS}.\n")
if(NOT OMBRIX_HOMEPAGE STREQUAL "")
  string(APPEND ombrix_man_authors "Web site:\n.UR ${OMBRIX_HOMEPAGE}\n.UE .\n")
endif()
string(APPEND ombrix_man_authors ".SH REPORTING BUGS\n")
if(OMBRIX_CONTACT STREQUAL "")
  string(APPEND ombrix_man_authors "There is no web site, mailing list, issue tracker or e\\-mail address to "
    "report a problem to yet.\n.B ${ombrix_doc_dir}/SECURITY.md\nsays what to do until there is one.\n")
else()
  string(APPEND ombrix_man_authors "Report a problem, a security problem too, to\n.BR ${OMBRIX_CONTACT} ;\n"
    ".B ${ombrix_doc_dir}/SECURITY.md\nsays how.\n")
endif()

# -n leaves the name and time out of the gzip header, so that the same page
# always packs to the same bytes.
set(ombrix_man_pages "")
foreach(page ombrix ombrix-folder ombrix-missing)
  configure_file(${ombrix_packaging}/${page}.1.in ${ombrix_generated}/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${ombrix_generated}/${page}.1.gz
    COMMAND gzip -9nc ${ombrix_generated}/${page}.1 > ${ombrix_generated}/${page}.1.gz
    DEPENDS ${ombrix_generated}/${page}.1
    COMMENT "Compressing the man page ${page}(1)")
  list(APPEND ombrix_man_pages ${ombrix_generated}/${page}.1.gz)
endforeach()
add_custom_command(OUTPUT ${ombrix_generated}/changelog.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/CHANGELOG.md > ${ombrix_generated}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  COMMENT "Compressing the changelog")
add_custom_target(ombrix_docs ALL DEPENDS ${ombrix_man_pages} ${ombrix_generated}/changelog.gz)
install(FILES ${ombrix_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The licence in Debian's machine-readable copyright format: every line of
# its text indented by one blank, blank lines written as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
list(SUBLIST licence_lines 4 -1 licence_terms)  # past the title and copyright
set(licence_body "")
foreach(line IN LISTS licence_terms)
  if(line STREQUAL "")
    string(APPEND licence_body " .\n")
  else()
    string(APPEND licence_body " ${line}\n")
  endif()
endforeach()
# A statically linked program holds parts of the C and C++ runtimes: the
# copyright file says which and under what terms, and lintian is told why
# the program, position-independent with no libraries to name, is no
# shared library that lacks them.
set(static_runtime_note "")
if(OMBRIX_LINKED_STATICALLY)
  file(READ ${ombrix_packaging}/static-runtime-note.txt static_runtime_note)
  string(CONFIGURE "${static_runtime_note}" static_runtime_note @ONLY)
  install(FILES ${ombrix_packaging}/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ombrix)
endif()
# Upstream-Contact only where there is an address to name
# (cmake/contact.cmake); the field is optional.
set(upstream_contact "")
if(NOT OMBRIX_CONTACT STREQUAL "")
  set(upstream_contact "Upstream-Contact: ${OMBRIX_CONTACT}\n")
endif()
configure_file(${ombrix_packaging}/copyright.in ${ombrix_generated}/copyright @ONLY)
install(FILES ${ombrix_generated}/copyright ${ombrix_generated}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
