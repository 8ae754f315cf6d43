@echo off

rem *** Makefile for V560-project: "main" ***

setlocal


set TLC_COMPILER="/opt/talix/tlc"
set TLC_FLAGS=-O -v -l- -q -S -ccdms -s -w3 
set TLC_INCLUDE=-I"@DIR@/proj/;/opt/talix/inc/;"
set TLC_SOURCE="@DIR@/proj/main.tlc"

%TLC_COMPILER% %TLC_FLAGS% %TLC_INCLUDE% %TLC_SOURCE%

endlocal
