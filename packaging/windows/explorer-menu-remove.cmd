@echo off
rem SPDX-License-Identifier: MIT
rem Takes "Convert to QOI" out of the menu Explorer shows for .bmp files,
rem and "Convert bitmaps to QOI" out of the menus of folders: each key that
rem explorer-menu-add.cmd made for this user, and all in it; then the keys
rem above each that explorer-menu-add.cmd made, each only if nothing else
rem is in it now. Keys that were there before stay.
setlocal EnableExtensions DisableDelayedExpansion
set "classes=HKEY_CURRENT_USER\Software\Classes"
set "key=%classes%\SystemFileAssociations\.bmp\shell\Ombrix.ConvertToQoi"
set "folder_key=%classes%\Directory\shell\Ombrix.ConvertFolderToQoi"
set "background_key=%classes%\Directory\Background\shell\Ombrix.ConvertFolderToQoi"
set "removed="
set "trouble="
rem The background's entry first: the folder's may have made Directory,
rem which is empty only once the background's keys are gone.
call :remove_entry "%background_key%" "%classes%\Directory\Background\shell" "%classes%\Directory\Background" "%classes%\Directory"
call :remove_entry "%folder_key%" "%classes%\Directory\shell" "%classes%\Directory"
call :remove_entry "%key%" "%classes%\SystemFileAssociations\.bmp\shell" "%classes%\SystemFileAssociations\.bmp" "%classes%\SystemFileAssociations"
if defined trouble (
  echo An entry could not be removed: reg.exe said why above.
  goto done
)
if not defined removed (
  echo There was no "Convert to QOI" entry for this user: nothing to remove.
  goto done
)
echo "Convert to QOI" is gone from Explorer's menu for .bmp files, and
echo "Convert bitmaps to QOI" from the menus of folders.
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

rem Removes the entry %%1 and then, of the keys after it (each the parent
rem of the one before), as many as the entry's CreatedParentKeys counts,
rem each only if it is empty.
:remove_entry
reg query "%~1" >nul 2>&1
if errorlevel 1 exit /b
rem reg query shows the count as 0x3, which set /a reads.
set "made=0"
for /f "tokens=3" %%n in ('reg query "%~1" /v CreatedParentKeys 2^>nul') do set /a "made=%%n" >nul
reg delete "%~1" /f >nul
if errorlevel 1 (
  set "trouble=1"
  exit /b
)
set "removed=1"
set "level=0"
:remove_next
shift
if "%~1"=="" exit /b
set /a "level+=1"
if %level% gtr %made% exit /b
call :remove_if_empty "%~1"
goto remove_next
