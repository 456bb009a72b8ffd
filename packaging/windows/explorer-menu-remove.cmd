@echo off
rem SPDX-License-Identifier: MIT
rem Takes "Convert to QOI" out of the menu Explorer shows for .bmp files:
rem the key that explorer-menu-add.cmd made for this user, and all in it.
setlocal EnableExtensions DisableDelayedExpansion
set "key=HKCU\Software\Classes\SystemFileAssociations\.bmp\shell\Ombrix.ConvertToQoi"
reg query "%key%" >nul 2>&1
if errorlevel 1 (
  echo There was no "Convert to QOI" entry for this user: nothing to remove.
  goto done
)
reg delete "%key%" /f >nul
if errorlevel 1 (
  echo The entry could not be removed: reg.exe said why above.
) else (
  echo "Convert to QOI" is gone from Explorer's menu for .bmp files.
)
:done
rem Started from Explorer, the window would close before anyone read this.
setlocal EnableDelayedExpansion
if /i not "!cmdcmdline:/c =!"=="!cmdcmdline!" pause
