// The entries whose form or answer depends on the controller interface
// version the library is built for. The library is built once per version
// from the same objects; only this file, compiled for each version with
// V560_IFC set to it, differs.
#include "libcomm/libcomm.h"

#include "libcomm/engine.h"
#include "libcomm/frame.h"
#include "virko/crc16.h"

#ifndef V560_IFC
#error "V560_IFC names the controller interface version of the build"
#endif

namespace {

const char ProgramFile[] = "sys:default.tlx";

uint32_t Monitor(uint32_t Mode)
{
    uint8_t payload[4];
    PutU32(payload, Mode);
    return engine::Request(frame::Terminal, payload, 4, engine::SendProgress, engine::Wait::Reply, 0);
}

} // namespace

extern "C" {

#if V560_IFC == 3
// The library for controllers of interface 3 has the major version 5. Its
// host hands the executable over as bytes, sent as the file form sends the
// file, and starts the monitor without a mode: the serial line's.
V560_API uint32_t CommProgramData(const void* Data, uint32_t Size) __asm__("_CommProgram");
V560_API uint32_t CommTerminalSerial(void) __asm__("_CommTerminal");

uint32_t CommGetLibVersion(void) { return 0x0501; }
uint32_t CommProgramData(const void* Data, uint32_t Size) { return CommWriteFileData(Data, Size, ProgramFile); }
uint32_t CommTerminalSerial(void) { return Monitor(0); }
#else
uint32_t CommGetLibVersion(void) { return uint32_t(V560_IFC) << 8 | 0x01; }
uint32_t CommProgram(const char* FileName) { return CommWriteFile(FileName, ProgramFile); }
uint32_t CommTerminal(uint32_t Mode) { return Monitor(Mode); }
#endif

} // extern "C"
