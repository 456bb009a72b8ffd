# SPDX-License-Identifier: MIT
# The version resource and application manifest built into each .exe of
# the zip: ombrix-folder.exe and ombrix-missing.exe need the manifest's
# long paths as much as ombrix.exe does.
enable_language(RC)
foreach(ombrix_exe ombrix ombrix-folder ombrix-missing)
  if(ombrix_exe STREQUAL "ombrix")
    set(ombrix_exe_description "Ombrix: 24-bit BMP to QOI converter")
    set(ombrix_exe_identity Ombrix.Ombrix)
  elseif(ombrix_exe STREQUAL "ombrix-folder")
    set(ombrix_exe_description "Ombrix: converts the bitmaps of a folder tree")
    set(ombrix_exe_identity Ombrix.OmbrixFolder)
  else()
    set(ombrix_exe_description "Ombrix: lists the bitmaps not converted yet")
    set(ombrix_exe_identity Ombrix.OmbrixMissing)
  endif()
  configure_file(${ombrix_packaging}/ombrix.exe.manifest.in ${ombrix_generated}/${ombrix_exe}.exe.manifest @ONLY)
  configure_file(${ombrix_packaging}/ombrix.rc.in ${ombrix_generated}/${ombrix_exe}.rc @ONLY)
  target_sources(${ombrix_exe} PRIVATE ${ombrix_generated}/${ombrix_exe}.rc)
  set_property(SOURCE ${ombrix_generated}/${ombrix_exe}.rc APPEND PROPERTY OBJECT_DEPENDS
    ${ombrix_generated}/${ombrix_exe}.exe.manifest)
endforeach()
