@echo off
rem Started by the uninstaller from the folder above the product folder once the removal is done.
rem It waits until the uninstaller has ended (its renamed program cannot be deleted while it runs),
rem removes what is left of the product folder and then this file itself.
set "APPDIR=%~dp0Relocra"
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
del /f /q "%~f0"
