@echo off
rem SPDX-License-Identifier: MIT
rem Adds "Convert to QOI" to the menu Explorer shows for .bmp files, and
rem "Convert bitmaps to QOI" to the menus of a folder and of a folder's
rem background, for this user only (HKCU, no administrator rights),
rem whatever program owns .bmp. They run the ombrix.exe or the
rem ombrix-folder.exe beside this script on the file or the folder, in a
rem window that stays until a key is pressed. Run it again after moving
rem the folder.
setlocal EnableExtensions DisableDelayedExpansion
set "classes=HKEY_CURRENT_USER\Software\Classes"
set "key=%classes%\SystemFileAssociations\.bmp\shell\Ombrix.ConvertToQoi"
set "folder_key=%classes%\Directory\shell\Ombrix.ConvertFolderToQoi"
set "background_key=%classes%\Directory\Background\shell\Ombrix.ConvertFolderToQoi"
rem The script's folder comes from %%~dp0 in quotes, where "&", "^", "(",
rem ")" and "!" stay plain characters (delayed expansion is off), and
rem from the loop variables %%a and %%e, whose values cmd puts in after
rem reading the line. Explorer reads %%1, %%L, %%V and the like in a
rem command as the file's name wherever they are, so a folder name holding
rem "%%" cannot be given.
for /f "tokens=1* delims=%%" %%a in ("%~dp0") do if not "%%b"=="" goto percent
rem A folder inside the temporary folder is one that Explorer made to open
rem a file of a zip it was not asked to unpack, or one that a clean-up
rem empties: the menu would run a program that is soon gone. Compared in
rem the short 8.3 form, which the TEMP variable often holds.
set "here=%~sdp0"
for %%t in ("%TEMP%" "%TMP%") do if not "%%~t"=="" call :refuse_inside "%%~st"
if defined inside_temp goto temporary
rem Each entry keeps how many of the keys above it this script is about
rem to make (3 when even SystemFileAssociations is new) for
rem explorer-menu-remove.cmd; an entry added before keeps its count. They
rem are counted here, before the block below, in which a variable keeps
rem the value it had when the block began (and Wine's cmd loses its place
rem in a block after a "call"). In a folder's own menu the folder is %%1;
rem in the menu of its background (inside the open folder) it is %%V.
call :count_new "%key%" "%classes%\SystemFileAssociations\.bmp\shell" "%classes%\SystemFileAssociations\.bmp" "%classes%\SystemFileAssociations"
set "made_file=%made%"
call :count_new "%folder_key%" "%classes%\Directory\shell" "%classes%\Directory"
set "made_folder=%made%"
call :count_new "%background_key%" "%classes%\Directory\Background\shell" "%classes%\Directory\Background" "%classes%\Directory"
set "made_background=%made%"
for %%e in ("%~dp0ombrix.exe") do for %%f in ("%~dp0ombrix-folder.exe") do (
  if not exist "%%~e" goto not_beside
  if not exist "%%~f" goto not_beside
  reg add "%key%" /ve /d "Convert to QOI" /f >nul
  if errorlevel 1 goto failed
  if defined made_file reg add "%key%" /v CreatedParentKeys /t REG_DWORD /d %made_file% /f >nul
  if errorlevel 1 goto failed
  reg add "%key%\command" /ve /d "\"%%~e\" \"%%1\"" /f >nul
  if errorlevel 1 goto failed
  reg add "%folder_key%" /ve /d "Convert bitmaps to QOI" /f >nul
  if errorlevel 1 goto failed
  if defined made_folder reg add "%folder_key%" /v CreatedParentKeys /t REG_DWORD /d %made_folder% /f >nul
  if errorlevel 1 goto failed
  reg add "%folder_key%\command" /ve /d "\"%%~f\" \"%%1\"" /f >nul
  if errorlevel 1 goto failed
  reg add "%background_key%" /ve /d "Convert bitmaps to QOI" /f >nul
  if errorlevel 1 goto failed
  if defined made_background reg add "%background_key%" /v CreatedParentKeys /t REG_DWORD /d %made_background% /f >nul
  if errorlevel 1 goto failed
  reg add "%background_key%\command" /ve /d "\"%%~f\" \"%%V\"" /f >nul
  if errorlevel 1 goto failed
  echo Explorer's menu for .bmp files now has "Convert to QOI", which runs
  echo   %%~e
  echo and the menus of folders have "Convert bitmaps to QOI", which runs
  echo   %%~f
  echo On Windows 11 they are under "Show more options". Run this script again
  echo if you move the folder; explorer-menu-remove.cmd takes the entries away.
)
goto done
:not_beside
echo ombrix.exe and ombrix-folder.exe are not both beside this script. Unpack
echo the whole zip into a folder and run this script from there.
goto done
:temporary
echo This script runs from a temporary folder, which Windows empties:
for %%d in ("%~dp0.") do echo   %%~fd
echo Explorer puts a file there when it opens one inside a zip that was not
echo unpacked. Unpack the whole zip (right-click it, Extract All), then run
echo explorer-menu-add.cmd from the unpacked folder.
goto done
:percent
echo The folder's name holds a "%%" character, which the menu cannot carry.
echo Rename or move the folder, then run this script again.
goto done
:failed
echo The menu entries could not be added: reg.exe said why above.
:done
rem Started from Explorer, the window would close before anyone read this.
setlocal EnableDelayedExpansion
if /i not "!cmdcmdline:/c =!"=="!cmdcmdline!" pause
exit /b

rem Sets inside_temp if the folder in %%here%% (short form) is inside %%1.
:refuse_inside
set "rest=%here%"
call set "rest=%%rest:*%~1\=%%"
if not "%rest%"=="%here%" set "inside_temp=1"
exit /b

rem Sets made to how many of the keys after the entry's key %%1 (each the
rem parent of the one before) are not there yet, counting from the
rem nearest; leaves it empty when the entry is there already.
:count_new
set "made="
reg query "%~1" >nul 2>&1
if not errorlevel 1 exit /b
set "made=0"
set "level=0"
:count_next
shift
if "%~1"=="" exit /b
set /a "level+=1"
reg query "%~1" >nul 2>&1
if errorlevel 1 set "made=%level%"
goto count_next
