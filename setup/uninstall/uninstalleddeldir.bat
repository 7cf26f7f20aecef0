@echo off
rem Started by the uninstaller from the folder above the product folder once the removal is done,
rem with the product folder it emptied as its second parameter. It waits until the uninstaller has
rem ended (its renamed program cannot be deleted while it runs), removes what is left of that folder
rem and then this file itself. Without a folder that exists it removes nothing but itself.
set "APPDIR=%~2"
if not exist "%APPDIR%" goto done
set /a TRIES=0
:wait
if not exist "%APPDIR%\Uninstall.exe.old" goto remove
del /f /q "%APPDIR%\Uninstall.exe.old" 2>nul
if not exist "%APPDIR%\Uninstall.exe.old" goto remove
set /a TRIES+=1
if %TRIES% geq 120 goto remove
timeout /t 1 /nobreak >nul
goto wait
:remove
if exist "%APPDIR%" rd /s /q "%APPDIR%"
:done
del /f /q "%~f0"
