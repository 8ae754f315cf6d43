@echo off

rem *** Makefile for V560-project: "main" ***

setlocal

for /F %%f in ('git describe') do set CMD0=%%f
for /F %%f in ('date +%Y') do set CMD1=%%f

set TLC_COMPILER="/opt/talix/tlc"
set TLC_FLAGS=-O %CMD0% -v %CMD1% -l- -q -S -ccdms -s -w3 
set TLC_INCLUDE=-I"@DIR@/proj/;/opt/talix/inc/;"
set TLC_SOURCE="@DIR@/proj/main.tlc"

%TLC_COMPILER% %TLC_FLAGS% %TLC_INCLUDE% %TLC_SOURCE%

endlocal
