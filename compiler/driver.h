// The compiler driver: command line, predefined constants, the fixed sequence of module
// starts, parse, code finishing and output, and the exit code.
#pragma once
#include <cstdint>
#include <string>

namespace tlc {

// Exit codes of tlc.
enum TLCExitCode : int {
  EXIT_OK = 0,         // compiled (with or without warnings); -V
  EXIT_USAGE = 1,      // usage text shown
  EXIT_ERROR = 2,      // the first error ended the compilation
  EXIT_FATAL = 3,      // a fatal error (bad short option, second file name, no file, I/O)
  EXIT_CMDLINE = 255,  // command-line errors of the long options and response files
};

int TLCMain(int argc, char** argv);

// The result line: "Compiled ok." or "Compiled with N warning(s).", with two line ends.
std::string ResultLine(unsigned WarningsShown);
// The memory summary from the segment sizes (before relocation) and the CONFIG sizes.
std::string MemorySummary(uint32_t Code, uint32_t Data, uint32_t Const, uint32_t RamPer, uint32_t RomPer,
                          uint32_t MainStack, uint32_t SigStack, uint32_t Heap);

// Starts and ends every compiler module in the driver's order; DoneCompiler is safe after
// a compilation stopped half-way.
void InitCompiler();
void DoneCompiler();

}  // namespace tlc
