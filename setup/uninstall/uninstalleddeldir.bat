@echo off
rem Started by the uninstaller from the folder above the product folder once the removal is done,
rem with the product folder it emptied as its second parameter. It waits until the uninstaller has
rem ended (its program cannot be deleted while it runs), removes what is left of that folder and then
rem this file itself. Without a folder that exists it removes nothing but itself.
set "APPDIR=%~2"
if not exist "%APPDIR%" goto done
set /a TRIES=0
:wait
del /f /q "%APPDIR%\Uninstall.exe" 2>nul
del /f /q "%APPDIR%\Uninstall.exe.old" 2>nul
if exist "%APPDIR%\Uninstall.exe" goto busy
if not exist "%APPDIR%\Uninstall.exe.old" goto remove
:busy
set /a TRIES+=1
if %TRIES% geq 120 goto remove
timeout /t 1 /nobreak >nul
goto wait
:remove
if exist "%APPDIR%" rd /s /q "%APPDIR%"
:done
del /f /q "%~f0"
