// The numbered diagnostics of the compiler: the warning, error and fatal-error tables,
// the functions that report them and the counters the result line is made from.
//
// The first error ends the compilation: Error and Fatal do not return. They unwind with a
// CompileStop exception that the driver's entry point catches and turns into the exit code
// (2 for an error, 3 for a fatal error), so the compiler can also run inside a test process.
#pragma once
#include <cstdint>
#include <string>

namespace tlc {

constexpr unsigned WARN_COUNT = 25;
// Two warnings follow the 23 of the language's own table: an executable that the TLX library
// cannot load, and a source line cut at the scanner's limit. Both are level 1: the first
// leaves the tools without the program's sources, the second may have dropped code.
constexpr unsigned WARN_TLX_TOO_BIG = 23;
constexpr unsigned WARN_LINE_CUT = 24;
constexpr unsigned ERR_COUNT = 108;
constexpr unsigned FAT_COUNT = 15;

// Thrown by Error and Fatal (and by the driver for its own early exits); carries the exit code.
struct CompileStop {
  int ExitCode;
};

struct WarningDesc {
  unsigned Level;    // shown only when WarningLevel >= Level
  const char* Text;  // printf format
};

extern const WarningDesc WarningTable[WARN_COUNT];
extern const char* const ErrorTable[ERR_COUNT];
extern const char* const FatalTable[FAT_COUNT];

void InitErrors();
void Warning(unsigned WarnNo, ...);
// A warning at a position other than the current token's: Line and Col of the current input
// file, whose current line is shown with the caret in column Col.
void WarningAt(uint32_t Line, uint32_t Col, unsigned WarnNo, ...);
// A warning about an output file rather than the source: reported at the current token like
// the fatal errors of the outputs, without the source line and caret.
void OutputWarning(unsigned WarnNo, ...);
[[noreturn]] void Error(unsigned ErrNo, ...);
[[noreturn]] void Fatal(unsigned ErrNo, ...);
[[noreturn]] void InternalError();
// The fatal error of an output file (2 or 8) with the file and the system's reason (an errno
// value; 0 when none is known) after its text, as "Cannot open output file (prog.tlx): No
// space left on device"; a Note that is not empty follows on a line of its own.
[[noreturn]] void FatalOutput(unsigned ErrNo, const std::string& File, int Err, const std::string& Note = "");

// Bounds the recursion of the parser on deeply nested source constructs (parentheses,
// pointer and record types): beyond the limit the compilation stops with Fatal 0 ("Out of
// memory") instead of exhausting the stack.
class NestingGuard {
 public:
  static constexpr unsigned LIMIT = 1000;
  NestingGuard() {
    if (++Depth > LIMIT) TooDeep();
  }
  ~NestingGuard() { --Depth; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  static void Reset() { Depth = 0; }

 private:
  static unsigned Depth;
  [[noreturn]] static void TooDeep();
};

unsigned WarningsShown();
unsigned ErrorsReported();

}  // namespace tlc
