@echo off
rem SPDX-License-Identifier: MIT
rem Takes "Convert to QOI" out of the menu Explorer shows for .bmp files:
rem the key that explorer-menu-add.cmd made for this user, and all in it;
rem then the keys above it that explorer-menu-add.cmd made, each only if
rem nothing else is in it now. Keys that were there before stay.
setlocal EnableExtensions DisableDelayedExpansion
set "classes=HKEY_CURRENT_USER\Software\Classes"
set "key=%classes%\SystemFileAssociations\.bmp\shell\Ombrix.ConvertToQoi"
reg query "%key%" >nul 2>&1
if errorlevel 1 (
  echo There was no "Convert to QOI" entry for this user: nothing to remove.
  goto done
)
rem reg query shows the count as 0x3, which set /a reads.
set "made=0"
for /f "tokens=3" %%n in ('reg query "%key%" /v CreatedParentKeys 2^>nul') do set /a "made=%%n" >nul
reg delete "%key%" /f >nul
if errorlevel 1 (
  echo The entry could not be removed: reg.exe said why above.
  goto done
)
if %made% geq 1 call :remove_if_empty "%classes%\SystemFileAssociations\.bmp\shell"
if %made% geq 2 call :remove_if_empty "%classes%\SystemFileAssociations\.bmp"
if %made% geq 3 call :remove_if_empty "%classes%\SystemFileAssociations"
echo "Convert to QOI" is gone from Explorer's menu for .bmp files.
:done
rem Started from Explorer, the window would close before anyone read this.
setlocal EnableDelayedExpansion
if /i not "!cmdcmdline:/c =!"=="!cmdcmdline!" pause
exit /b

rem Deletes the key %1 if it holds no value and no key: reg query then
rem prints at most the key's own name. Only each line's first word is
rem compared (a value's name, a key's path): a value's data may hold a
rem lone '"', which would break the "if" apart.
:remove_if_empty
for /f "tokens=1" %%l in ('reg query "%~1" 2^>nul') do if /i not "%%l"=="%~1" exit /b
reg delete "%~1" /f >nul 2>&1
exit /b
