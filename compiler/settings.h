// The compiler's settings: fixed by the command line before the parse starts (except the
// CONFIG values, which the program may change), read directly by every part of the compiler.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tlc {

// One of the two code generation targets; a constant record of twelve words.
struct TargetDesc {
  const char* Name;        // defined as a boolean constant TRUE at start
  uint32_t HeaderFlags;    // initial value of the TLX header flags word
  uint32_t StackDown;      // frame offsets of variables negative, parameters above the frame pointer
  uint32_t ReserveData0;   // DATA word 0 is reserved so that no variable has address 0
  uint32_t IEEEFloats;     // float words stay IEEE single precision (else classic target format)
  uint32_t KeepFloatDiv;   // a float division by a constant stays a division
  uint32_t DataMethod;     // compression methods of the TLX sections
  uint32_t CodeMethod;
  uint32_t StrPoolMethod;
  uint32_t LineInfoMethod;
  uint32_t SourcesMethod;
  uint32_t FileTableMethod;
};

extern const TargetDesc TGT_V560;
extern const TargetDesc TGT_NG;

struct CompilerSettings {
  std::string SourceName;                      // as written, ".tlc" appended when it had no extension
  std::string OutputBase;                      // directory and base name of SourceName
  std::vector<std::string> IncludeSearchPath;  // searched from the last entry to the first
  unsigned Verbosity = 1;
  uint32_t OptimizeSteps = 0xFFFF;
  int ZLevel = -1;
  unsigned WarningLevel = 3;
  bool Debug = false;
  bool Listing = false;
  bool AsmListing = false, AsmDumpData = false, AsmInterlist = false, AsmSignals = false;
  bool CompressData = true, CompressCode = true, CompressSources = true, CompressMisc = true;
  bool PackSources = true;
  bool NoBanner = false;
  bool IgnoreAttributes = false;
  uint32_t MainStackSize = 4096;
  uint32_t SigStackSize = 2048;
  uint32_t HeapSize = 0;
  bool RestartOnError = false;
  const TargetDesc* CurrentTarget = &TGT_V560;
};

extern CompilerSettings Settings;

// Back to the defaults (the state before the command line is read).
void ResetSettings();
// IncludeSearchPath becomes ".".
void InitIncludePath();

// Default file extensions.
inline constexpr const char* EXT_SOURCE = ".tlc";
inline constexpr const char* EXT_EXEC = ".tlx";
inline constexpr const char* EXT_LISTING = ".tll";
inline constexpr const char* EXT_INCLUDE = ".tli";
inline constexpr const char* EXT_ASMLIST = ".tla";
inline constexpr const char* EXT_PACKAGE = ".tlp";

inline constexpr const char* COMPILER_VERSION = "7.0.2a";
inline constexpr const char* COMPILER_SVNREV = "53119";

}  // namespace tlc
