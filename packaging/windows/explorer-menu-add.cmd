@echo off
rem SPDX-License-Identifier: MIT
rem Adds "Convert to QOI" to the menu Explorer shows for .bmp files, for
rem this user only (HKCU, no administrator rights), whatever program owns
rem .bmp. It runs the ombrix.exe beside this script on the file, in a window
rem that stays until a key is pressed. Run it again after moving the folder.
setlocal EnableExtensions DisableDelayedExpansion
set "classes=HKEY_CURRENT_USER\Software\Classes"
set "key=%classes%\SystemFileAssociations\.bmp\shell\Ombrix.ConvertToQoi"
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
rem How many of the keys above the entry's this script is about to make
rem (3 when even SystemFileAssociations is new), kept in the entry for
rem explorer-menu-remove.cmd; an entry added before keeps its count.
set "made="
reg query "%key%" >nul 2>&1
if errorlevel 1 (
  set "made=0"
  reg query "%classes%\SystemFileAssociations\.bmp\shell" >nul 2>&1
  if errorlevel 1 set "made=1"
  reg query "%classes%\SystemFileAssociations\.bmp" >nul 2>&1
  if errorlevel 1 set "made=2"
  reg query "%classes%\SystemFileAssociations" >nul 2>&1
  if errorlevel 1 set "made=3"
)
for %%e in ("%~dp0ombrix.exe") do (
  if not exist "%%~e" (
    echo ombrix.exe is not beside this script. Unpack the whole zip into a
    echo folder and run this script from there.
    goto done
  )
  reg add "%key%" /ve /d "Convert to QOI" /f >nul
  if errorlevel 1 goto failed
  if defined made reg add "%key%" /v CreatedParentKeys /t REG_DWORD /d %made% /f >nul
  if errorlevel 1 goto failed
  reg add "%key%\command" /ve /d "\"%%~e\" \"%%1\"" /f >nul
  if errorlevel 1 goto failed
  echo Explorer's menu for .bmp files now has "Convert to QOI", which runs
  echo   %%~e
  echo On Windows 11 it is under "Show more options". Run this script again
  echo if you move the folder; explorer-menu-remove.cmd takes the entry away.
)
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
echo The menu entry could not be added: reg.exe said why above.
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
