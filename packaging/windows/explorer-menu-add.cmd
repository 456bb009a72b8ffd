@echo off
rem SPDX-License-Identifier: MIT
rem Adds "Convert to QOI" to the menu Explorer shows for .bmp files, for
rem this user only (HKCU, no administrator rights), whatever program owns
rem .bmp. It runs the ombrix.exe beside this script on the file, in a window
rem that stays until a key is pressed. Run it again after moving the folder.
setlocal EnableExtensions DisableDelayedExpansion
set "key=HKCU\Software\Classes\SystemFileAssociations\.bmp\shell\Ombrix.ConvertToQoi"
rem Explorer reads %%1, %%L, %%V and the like in a command as the file's
rem name wherever they are, so a folder name holding "%%" cannot be given.
for /f "tokens=1* delims=%%" %%a in ("%~dp0") do if not "%%b"=="" goto percent
rem The script's folder is used only through the loop variable %%e, whose
rem value cmd puts in after reading the line: "&", "^", "(", ")" and "!"
rem in the folder's name stay plain characters.
for %%e in ("%~dp0ombrix.exe") do (
  if not exist "%%~e" (
    echo ombrix.exe is not beside this script. Unpack the whole zip into a
    echo folder and run this script from there.
    goto done
  )
  reg add "%key%" /ve /d "Convert to QOI" /f >nul
  if errorlevel 1 goto failed
  reg add "%key%\command" /ve /d "\"%%~e\" \"%%1\"" /f >nul
  if errorlevel 1 goto failed
  echo Explorer's menu for .bmp files now has "Convert to QOI", which runs
  echo   %%~e
  echo On Windows 11 it is under "Show more options". Run this script again
  echo if you move the folder; explorer-menu-remove.cmd takes the entry away.
)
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
