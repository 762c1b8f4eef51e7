@echo off
rem The demo station: four rows on simulated printers (see settings.reg
rem beside this script), until every row has finished a printer. Extra
rem arguments go to velloquin-cli.exe (try --json). The settings and the
rem record are copies in the temporary folder: the registry is not touched.
setlocal
set "HERE=%~dp0"
copy /y "%HERE%settings.reg" "%TEMP%\velloquin-demo.reg" >nul
set "VELLOQUIN_REGISTRY=%TEMP%\velloquin-demo.reg"
set "VELLOQUIN_RECORDS=%TEMP%\velloquin-demo.sqlite"
set "VELLOQUIN_BOOT_DIR=%HERE%"
del /q "%VELLOQUIN_RECORDS%" "%VELLOQUIN_RECORDS%-wal" "%VELLOQUIN_RECORDS%-shm" 2>nul
"%HERE%..\..\..\bin\velloquin-cli.exe" ports:4 --firmware "%HERE%firmware.bot" --reset-baud-row 3 --printers 1 %*
