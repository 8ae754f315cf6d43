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
// Two errors follow the 108 of the language's own table: a construct nested deeper than the
// parser takes (Error 108), and "^" applied to a pointer constant that is NIL (Error 109),
// which no text of the table names.
constexpr unsigned ERR_COUNT = 110;
constexpr unsigned ERR_NESTING = 108;
constexpr unsigned ERR_NIL_DEREF = 109;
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
// An error about a value the command line gives, which no line of the source holds: reported as
// "<command line>: Error n: text".
[[noreturn]] void CommandLineError(unsigned ErrNo, ...);
// A fatal error followed by a Note that is not empty, on lines of its own.
[[noreturn]] void FatalWithNote(const std::string& Note, unsigned ErrNo, ...);
[[noreturn]] void InternalError();
// Error 21 about a name that the compiler declares itself or that the command line defines,
// where the table's text would name line 0 of the source as the first use: the text says
// where the name comes from instead.
enum class DuplicateOf {
  Predefined,               // a name of the language or of the compiler, declared again in the source
  CommandLine,              // a name defined on the command line, declared again
  PredefinedOnCommandLine,  // a name of the language or of the compiler, defined on the command line
};
// OnCommandLine: the clash is among the names the command line defines (no line of the source
// declares them), and the message names the command line instead of a source line.
[[noreturn]] void DuplicateError(DuplicateOf Kind, const char* Name, bool OnCommandLine = false);
// The fatal error of an output file (2 or 8) with the file and the system's reason (an errno
// value; 0 when none is known) after its text, as "Cannot open output file (prog.tlx): No
// space left on device"; a Note that is not empty follows on a line of its own.
[[noreturn]] void FatalOutput(unsigned ErrNo, const std::string& File, int Err, const std::string& Note = "");

// Bounds the recursion of the parser on deeply nested source constructs instead of exhausting
// the stack. Each kind of construct is counted on its own and nests up to its own limit: a
// construct nested deeper stops the compilation with Error 108, which names the kind and its
// limit. A level is a construct of the kind inside another of it (the outermost expression or
// type or unary operator, or a function's body for its statements, is level 0): so many
// parentheses nest an expression so many levels deep.
enum class Nesting {
  Expression,  // an expression inside an expression: parentheses, arguments, indexes
  Statement,   // a statement inside a statement: IF, loops, blocks
  Type,        // a type inside a type: pointers, records, parameter and result types
  Unary,       // a unary operator applied by a unary operator: - - x, NOT NOT b
};
class NestingGuard {
 public:
  // Every program that the bound of all constructs together (1000 of the parser's levels)
  // took stays within these. An expression level takes two to four times the stack of a level
  // of the others; all four kinds at their limits at once, one inside the other, take less
  // than a megabyte of the stack (about 4.5 MB built with the address sanitizer), well within
  // the usual 8 MB.
  static constexpr unsigned EXPRESSION_LIMIT = 500, STATEMENT_LIMIT = 1000, TYPE_LIMIT = 1000,
                            UNARY_LIMIT = 1000;
  static constexpr unsigned Limit(Nesting K) {
    return K == Nesting::Expression ? EXPRESSION_LIMIT
           : K == Nesting::Statement ? STATEMENT_LIMIT
           : K == Nesting::Type      ? TYPE_LIMIT
                                     : UNARY_LIMIT;
  }
  explicit NestingGuard(Nesting K) : Kind(K) {
    if (++Depth[static_cast<unsigned>(K)] > Guards(K)) TooDeep(K);
  }
  ~NestingGuard() { --Depth[static_cast<unsigned>(Kind)]; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  static void Reset();

 private:
  // The guards of a kind that its limit allows: the outermost expression, type or unary
  // operator has a guard of its own, a function's body has none.
  static constexpr unsigned Guards(Nesting K) { return Limit(K) + (K == Nesting::Statement ? 0 : 1); }
  Nesting Kind;
  static unsigned Depth[4];
  [[noreturn]] static void TooDeep(Nesting K);
};

unsigned WarningsShown();
unsigned ErrorsReported();

}  // namespace tlc
