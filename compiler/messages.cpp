// Message tables and the reporting functions.
#include "compiler/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/check.h"
#include "compiler/listing.h"
#include "compiler/scanner.h"
#include "compiler/settings.h"

namespace tlc {

// The position of an entry is the warning's number, which callers pass and the message prints, so
// an entry put in the middle renumbers those after it. The arguments of a call must fit the
// conversions in its text in order and type: warning 23 takes a string and two unsigned values. An
// entry left out would compile and leave the last Text null.
const WarningDesc WarningTable[WARN_COUNT] = {
    {3, "Function \"%s\" is never called"},
    {2, "Parameter \"%s\" is never used"},
    {3, "Consider passing \"%s\" as CONST"},
    {3, "Variable \"%s\" is declared but never used"},
    {1, "\"%s\" may be uninitialized at this point"},
    {1, "Value assigned to variable \"%s\" is never used"},
    {3, "Constant \"%s\" is declared but never used"},
    {2, "Reference parameter \"%s\" was not changed"},
    {2, "Low and high border of range are equal"},
    {1, "Low border of range is greater than high border"},
    {2, "Unreachable code"},
    {1, "Function may return without a value"},
    {1, "Floating point underflow"},
    {1, "Partial loss of floating point precision"},
    {3, "\"{\" found inside a comment"},
    {3, "Condition is always true"},
    {1, "Change of FOR control variable"},
    {2, "VERSION directive missing"},
    {1, "The TRUNC function gives wrong results - please use TRUNCATE"},
    {1, "The FRACT function gives wrong results - please use FRACTION"},
    {1, "User warning: %s"},
    {3, "Cannot inline this function"},
    {1, "Conversion may lead to unexpected results/non working code"},
    {1, "TLX file (%s) has %u bytes, more than the %u bytes that the TLX library can load"},
    {1, "Line longer than %u characters: the rest of it is ignored"},
};

// Indexed by the error number, as the warnings are. The compiler does not compare a text's
// conversions with the arguments at the call: error 21 needs two strings and an unsigned line,
// error 59 just a line. Where error 21 has no source position to name, DuplicateError takes its
// text from DuplicateTexts instead.
const char* const ErrorTable[ERR_COUNT] = {
    "Unexpected end of file",                                  // 0
    "Invalid character with code $%02X",                       // 1
    "Invalid character with code $%02X in string literal",     // 2
    "\"0..9\" expected",                                       // 3
    "\"0..F\" expected",                                       // 4
    "Integer is too big",                                      // 5
    "\"PROGRAM\" expected",                                    // 6
    "Identifier expected",                                     // 7
    "\";\" expected",                                          // 8
    "\"BEGIN\" expected",                                      // 9
    "\"END\" expected",                                        // 10
    "\":\" expected",                                          // 11
    "\".\" expected",                                          // 12
    "Type identifier expected",                                // 13
    "Unknown identifier",                                      // 14
    "\"=\" expected",                                          // 15
    "Integer constant expected",                               // 16
    "Float constant expected",                                 // 17
    "Wrong type",                                              // 18
    "\"[\" expected",                                          // 19
    "\"]\" expected",                                          // 20
    "Duplicate identifier `%s' - first use in %s(%u)",         // 21
    "Constant identifier expected",                            // 22
    "Invalid character constant",                              // 23
    "Character constant expected",                             // 24
    "Integer expected",                                        // 25
    "Record member expected",                                  // 26
    "Variable identifier expected",                            // 27
    "Lvalue expected",                                         // 28
    "\")\" expected",                                          // 29
    "Incompatible types",                                      // 30
    "Constant expected",                                       // 31
    "\":=\" expected",                                         // 32
    "Sorry, not implemented",                                  // 33
    "Boolean expression expected",                             // 34
    "\"THEN\" expected",                                       // 35
    "\"DO\" expected",                                         // 36
    "\"(\" expected",                                          // 37
    "Float expected",                                          // 38
    "Char expected",                                           // 39
    "Basic type expected",                                     // 40
    "Range error",                                             // 41
    "Comma expected",                                          // 42
    "Call of function with resulttype void",                   // 43
    "Function has result",                                     // 44
    "This type of function cannot have a result",              // 45
    "This type of function cannot have parameters",            // 46
    "Boolean expected",                                        // 47
    "Operation not allowed on this type",                      // 48
    "Unexpected return statement",                             // 49
    "Too many return statements",                              // 50
    "Function identifier expected",                            // 51
    "\"TO\" expected",                                         // 52
    "Division by zero",                                        // 53
    "Filename expected",                                       // 54
    "Package name expected",                                   // 55
    "Maximum include nesting exceeded",                        // 56
    "Unexpected \"[\"",                                        // 57
    "Unexpected \".\"",                                        // 58
    "End of file reached in comment beginning in line %u",     // 59
    "\"OF\" expected",                                         // 60
    "Ordinal type expected",                                   // 61
    "Duplicate CASE label",                                    // 62
    "Cannot evaluate this expression",                         // 63
    "A negative or zero STEP count is not allowed",            // 64
    "Unterminated string",                                     // 65
    "Illegal floting point operation",                         // 66 (sic: tools scan for this text)
    "String size overflow",                                    // 67
    "Attribute not allowed in this context",                   // 68
    "Cannot set attributes for this type",                     // 69
    "Cannot initialize a list of variables",                   // 70
    "Cannot initialize an automatic variable",                 // 71
    "Maximum size for segment exceeded",                       // 72
    "Undefined forward (\"%s\")",                              // 73
    "Redefinition is not identical - see %s(%u)",              // 74
    "Error in expression",                                     // 75
    "Unexpected CONTINUE",                                     // 76
    "Unexpected BREAK",                                        // 77
    "\"GAIN\" expected",                                       // 78
    "Too many programs",                                       // 79
    "\"UNTIL\" expected",                                      // 80
    "Input specification expected",                            // 81
    "'>' or '<' expected",                                     // 82
    "LOOP nesting too deep",                                   // 83
    "\"FROM\" expected",                                       // 84
    "\"IN\" expected",                                         // 85
    "Version mismatch",                                        // 86
    "Invalid compiler directive",                              // 87
    "User error: %s",                                          // 88
    "Constant string expected",                                // 89
    "Constant boolean expression expected",                    // 90
    "Too many nested %s's",                                    // 91
    "Unexpected %s",                                           // 92
    "Duplicate #else",                                         // 93
    "Open %s in line %u",                                      // 94
    "Invalid use of function",                                 // 95
    "Call of non function",                                    // 96
    "Cannot ignore expression result",                         // 97
    "Module nesting too deep",                                 // 98
    "Module name expected",                                    // 99
    "Symbol is not accessible",                                // 100
    "Data type is incomplete",                                 // 101
    "Trying to dereference something that is not a pointer",   // 102
    "Expression does not have an address",                     // 103
    "Conversion is not possible",                              // 104
    "FORWARD declaration not allowed for INLINE functions",    // 105
    "Function may return without a value",                     // 106
    "Function cannot have a named result",                     // 107
    "%s nesting too deep: more than %u levels",                // 108
    "Dereference of NIL",                                      // 109
};

// Error 21's texts for the names that have no place in the source (DuplicateOf).
const char* const DuplicateTexts[] = {
    "Duplicate identifier `%s' - predefined",
    "Duplicate identifier `%s' - defined on the command line",
    "Duplicate identifier `%s' - predefined, defined again on the command line",
};

// Texts 2 and 8 hold no conversions because FatalOutput uses them as plain text and appends the
// file and the reason itself. The texts that do have conversions must go through Fatal or
// FatalWithNote, which fill them in.
const char* const FatalTable[FAT_COUNT] = {
    "Out of memory",
    "Internal Error",
    "Cannot open output file",
    "Cannot open input file (%s): %s",
    "Cannot open include file (%s): %s",
    "Cannot access file %s",
    "Illegal parameter \"%s\", try -h",
    "Missing filename",
    "Cannot open listing file",
    "Cannot open package \"%s\"",
    "File \"%s\" is no TALIX package",
    "TALIX package \"%s\" has wrong version",
    "Cannot read from package \"%s\"",
    "Cannot find module \"%s\" in package \"%s\"",
    "Cannot read from module \"%s\" (%s)",
};

namespace {

// Counts the warnings that pass the level; a suppressed one leaves no trace here.
unsigned Warnings = 0;
// Fatal errors count here too. Each function that raises this goes on to throw CompileStop, so one
// compilation normally ends with 0 or 1.
unsigned Errors = 0;

// Writes the message to the listing (when one is open) and to standard error at Line and Col,
// followed by the source line and a caret under that column when ShowSource is set.
void Report(const char* ListWord, const char* ErrWord, unsigned No, const char* Text, uint32_t Line = TokLine,
            uint32_t Col = TokCol, bool ShowSource = true) {
  ListCurrentLine();
  ListPrintf("*************** %s #%u in line %u in col %u: %s\n", ListWord, No, Line, Col, Text);
  // With an input open, the message has the form prog(12): Error 8: text. The caret is printed
  // right-aligned in a field of Col characters, so column 5 gives four blanks and then the caret:
  // columns count from 1.
  if (InputFileOpen()) {
    std::fprintf(stderr, "%s(%u): %s %u: %s\n", CurrentFileName().c_str(), Line, ErrWord, No, Text);
    // The line the message names (the position may lie lines before the scanner's), with the
    // caret under the column; nothing for line 0, before the source's first line.
    if (ShowSource && Line != 0)
      std::fprintf(stderr, "%s%*c\n", LineText(Line).c_str(), static_cast<int>(Col), '^');
  } else {
    // Without an open input there is no file to name, so standard error gets neither line nor
    // column; the listing's message above carries both regardless.
    std::fprintf(stderr, "*** %s #%u: %s\n", ErrWord, No, Text);
  }
  std::fflush(stderr);
}

// Counts and formats a warning that its level lets through; false when it is not shown.
bool FormatWarning(unsigned WarnNo, std::va_list Ap, char (&Buf)[512]) {
  TLC_PRECONDITION(WarnNo < WARN_COUNT, "error");
  // A lower level means a more important warning: WarningLevel 2 shows levels 1 and 2 and drops 3,
  // and 0 shows none, since the table starts at 1. A dropped warning returns before the count and
  // leaves Buf unwritten, so callers may use Buf only after true.
  if (Settings.WarningLevel < WarningTable[WarnNo].Level) return false;
  ++Warnings;
  // Buf is a reference to the array, not a pointer, so sizeof gives 512. A longer text is cut to
  // 511 characters and still ends in a zero.
  std::vsnprintf(Buf, sizeof Buf, WarningTable[WarnNo].Text, Ap);
  return true;
}

}  // namespace

// Clears what an earlier compilation in the same process left behind. It must run while no
// NestingGuard is alive: the guard's destructor would count a zeroed unsigned Depth down past
// zero.
void InitErrors() {
  Warnings = 0;
  Errors = 0;
  NestingGuard::Reset();
}

// One count of live guards for each Nesting value, with the enumerator as index. A further kind
// needs a larger array, a name in TooDeep and a branch in Limit, whose last case otherwise answers
// for it.
unsigned NestingGuard::Depth[4] = {};

// Destroyed guards count themselves down, but a guard whose constructor throws gets no destructor
// call. For expressions, the 502nd guard raises Depth to 502, over the 501 allowed, and throws;
// unwinding the 501 outer guards leaves Depth at 1. Without this reset the next compilation would
// have one level less.
void NestingGuard::Reset() {
  for (unsigned& D : Depth) D = 0;
}

// Names follows the order of the Nesting enumerators. The message gives the limit in levels, not
// the number of guards: the 502nd expression guard reports "more than 500 levels".
void NestingGuard::TooDeep(Nesting K) {
  static const char* const Names[] = {"Expression", "Statement", "Type", "Unary operator"};
  Error(ERR_NESTING, Names[static_cast<unsigned>(K)], Limit(K));
}

unsigned WarningsShown() { return Warnings; }
unsigned ErrorsReported() { return Errors; }

// The text is complete before Report sees it, and Report prints it through %s, so a percent sign
// inside a name or a user warning is not taken for a conversion. Unlike Error, this returns and
// the compilation goes on.
void Warning(unsigned WarnNo, ...) {
  char Buf[512];
  va_list Ap;
  va_start(Ap, WarnNo);
  const bool Shown = FormatWarning(WarnNo, Ap, Buf);
  va_end(Ap);
  // Report's default arguments are evaluated at each call, so TokLine and TokCol are those of the
  // token the scanner stands on now.
  if (Shown) Report("warning", "Warning", WarnNo, Buf);
}

// Only the line and column can be chosen: the file name still comes from CurrentFileName, so Line
// has to belong to the file being read at the time of the call.
void WarningAt(uint32_t Line, uint32_t Col, unsigned WarnNo, ...) {
  char Buf[512];
  va_list Ap;
  va_start(Ap, WarnNo);
  const bool Shown = FormatWarning(WarnNo, Ap, Buf);
  va_end(Ap);
  if (Shown) Report("warning", "Warning", WarnNo, Buf, Line, Col);
}

void OutputWarning(unsigned WarnNo, ...) {
  char Buf[512];
  va_list Ap;
  va_start(Ap, WarnNo);
  const bool Shown = FormatWarning(WarnNo, Ap, Buf);
  va_end(Ap);
  // The position repeats Report's defaults because ShowSource comes after it in the parameter
  // list.
  if (Shown) Report("warning", "Warning", WarnNo, Buf, TokLine, TokCol, false);
}

namespace {

// Counts the error and writes its text, filled in with the arguments, into Buf.
void FormatError(unsigned ErrNo, std::va_list Ap, char (&Buf)[512]) {
  TLC_PRECONDITION(ErrNo < ERR_COUNT, "error");
  // Errors have no level, so each one counts, before its text is formatted.
  ++Errors;
  std::vsnprintf(Buf, sizeof Buf, ErrorTable[ErrNo], Ap);
}

}  // namespace

void Error(unsigned ErrNo, ...) {
  char Buf[512];
  va_list Ap;
  va_start(Ap, ErrNo);
  FormatError(ErrNo, Ap, Buf);
  // The list must be closed before the throw below, which leaves the function for good.
  va_end(Ap);
  Report("error", "Error", ErrNo, Buf);
  // Unwinding, rather than exiting here, runs the destructors of the parser's live objects, among
  // them the NestingGuards that bring Depth back down.
  throw CompileStop{2};
}

namespace {

// No line of the source is at fault: the message names the command line in its place.
[[noreturn]] void ReportOnCommandLine(unsigned ErrNo, const char* Text) {
  ListPrintf("*************** error #%u on the command line: %s\n", ErrNo, Text);
  std::fprintf(stderr, "<command line>: Error %u: %s\n", ErrNo, Text);
  std::fflush(stderr);
  throw CompileStop{2};
}

}  // namespace

void CommandLineError(unsigned ErrNo, ...) {
  char Buf[512];
  va_list Ap;
  va_start(Ap, ErrNo);
  FormatError(ErrNo, Ap, Buf);
  va_end(Ap);
  ReportOnCommandLine(ErrNo, Buf);
}

// Kind is the index into DuplicateTexts, so enumerators and texts must keep the same order. These
// texts are not in ErrorTable; that is why this function bypasses FormatError, counts the error
// itself and passes the number 21 directly.
void DuplicateError(DuplicateOf Kind, const char* Name, bool OnCommandLine) {
  ++Errors;
  char Buf[512];
  std::snprintf(Buf, sizeof Buf, DuplicateTexts[static_cast<unsigned>(Kind)], Name);
  // This call does not return, so the report at a source position below is reached only for names
  // declared in the source.
  if (OnCommandLine) ReportOnCommandLine(21, Buf);
  Report("error", "Error", 21, Buf);
  throw CompileStop{2};
}

namespace {

// The fatal error ErrNo with its formatted Text, and a Note that is not empty after it.
[[noreturn]] void ReportFatal(unsigned ErrNo, const std::string& Note, const char* Text) {
  // Unlike Report, this writes nothing to the listing and shows neither column nor source line.
  if (InputFileOpen())
    std::fprintf(stderr, "%s(%u): Fatal error %u: %s\n", CurrentFileName().c_str(), TokLine, ErrNo, Text);
  else
    std::fprintf(stderr, "*** Fatal error #%u: %s\n", ErrNo, Text);
  if (!Note.empty()) std::fprintf(stderr, "%s\n", Note.c_str());
  std::fflush(stderr);
  throw CompileStop{3};
}

// The fatal error's text, formatted before the caller closes its argument list and stops.
std::string FatalText(unsigned ErrNo, va_list Ap) {
  TLC_PRECONDITION(ErrNo < FAT_COUNT, "error");
  ++Errors;
  char Buf[512];
  std::vsnprintf(Buf, sizeof Buf, FatalTable[ErrNo], Ap);
  // The return value copies the text into a string, since Buf ends with this function.
  return Buf;
}

}  // namespace

void Fatal(unsigned ErrNo, ...) {
  va_list Ap;
  va_start(Ap, ErrNo);
  const std::string Text = FatalText(ErrNo, Ap);
  va_end(Ap);
  ReportFatal(ErrNo, std::string(), Text.c_str());
}

// ErrNo has to stay the last named parameter: va_start needs that one, and it may not be a
// reference, as Note is.
void FatalWithNote(const std::string& Note, unsigned ErrNo, ...) {
  va_list Ap;
  va_start(Ap, ErrNo);
  const std::string Text = FatalText(ErrNo, Ap);
  va_end(Ap);
  ReportFatal(ErrNo, Note, Text.c_str());
}

void FatalOutput(unsigned ErrNo, const std::string& File, int Err, const std::string& Note) {
  TLC_PRECONDITION(ErrNo < FAT_COUNT, "error");
  ++Errors;
  // The table's text is joined as it stands, not used as a format, so ErrNo must name an entry
  // without conversions. The string also spares a long path the 512-byte cut of the other
  // messages.
  std::string Text = std::string(FatalTable[ErrNo]) + " (" + File + ")";
  // The caller hands over the errno value it saved, because later calls may have changed errno
  // itself.
  if (Err != 0) Text += std::string(": ") + std::strerror(Err);
  if (InputFileOpen())
    std::fprintf(stderr, "%s(%u): Fatal error %u: %s\n", CurrentFileName().c_str(), TokLine, ErrNo, Text.c_str());
  else
    std::fprintf(stderr, "*** Fatal error #%u: %s\n", ErrNo, Text.c_str());
  if (!Note.empty()) std::fprintf(stderr, "%s\n", Note.c_str());
  std::fflush(stderr);
  throw CompileStop{3};
}

void InternalError() { Fatal(1); }

// The leading :: reaches the global hook; without it the name would mean this function. A failed
// check does not unwind with CompileStop: if the hook returns, the process ends with status 255,
// running no destructors and no exit handlers.
void CheckFailed(const char* Kind, const char* Cond, const char* Module, int Line) {
  ::CheckFailed(Kind, Cond, 0, Module, Line);
  std::_Exit(255);  // a hook that returns cannot continue here
}

}  // namespace tlc
