// Consistency checks and the fatal exits of the foundation library.
//
// Every check hands a failure to one process-wide routine, CheckFailed, which
// a library or host program may replace.  The default routine prints one line
// and "ABNORMAL TERMINATION" to stderr and ends the process with exit code 255.
#pragma once

typedef void (*CheckFailedFunc)(const char* Kind, const char* Message, int Code, const char* File, int Line);

// The current failure routine; starts as DefaultCheckFailed.  Set during
// start-up only (no lock).
extern CheckFailedFunc CheckFailed;

// The five kind texts, used by index (see the CheckKind values).
extern const char* const CheckKindText[5];
enum CheckKind {
    ckInternalError = 0,   // kind of an impossible state
    ckAbstractMethod = 1,  // message text of an unimplemented virtual operation
    ckPrecondition = 2,
    ckCheckFailed = 3,
    ckProgramAborted = 4,
};

// Writes "<kind><message>[ (= code)], file <file>, line <line>" and
// "ABNORMAL TERMINATION" to stderr and ends the process with exit code 255.
[[noreturn]] void DefaultCheckFailed(const char* Kind, const char* Message, int Code, const char* File, int Line);

// Calls CheckFailed with the same values when Failed is nonzero.
void Check(const char* Kind, const char* Condition, int Failed, const char* File, int Line);

// The program name printed in front of fatal messages; the command-line reader
// sets it.  Null means "use the name the process was started with".
extern const char* ProgName;

// Prints "<program>: <message>\n" to stderr and ends through exit(255), so
// that exit handlers run.
[[noreturn]] void FatalError(const char* Format, ...) __attribute__((format(printf, 1, 2)));

// Prints "<program>: <message>\n" to stderr as FatalError does, after what
// the program wrote to stdout so far, and goes on: a word to the user while
// the program works, whatever its verbosity.
void Notice(const char* Format, ...) __attribute__((format(printf, 1, 2)));

#if defined(__FILE_NAME__)
#define VIRKO_FILE __FILE_NAME__
#else
#define VIRKO_FILE __FILE__
#endif

// Argument check at the entry of an operation; the condition's text is reported.
#define PRECONDITION(cond) Check(CheckKindText[ckPrecondition], #cond, (cond) ? 0 : 1, VIRKO_FILE, __LINE__)
// Internal consistency check.
#define CHECK(cond) Check(CheckKindText[ckCheckFailed], #cond, (cond) ? 0 : 1, VIRKO_FILE, __LINE__)
// An impossible state; Msg is a fixed text.
#define INTERNAL_ERROR(msg) CheckFailed(CheckKindText[ckInternalError], (msg), 0, VIRKO_FILE, __LINE__)
// Body of a virtual operation that a base class declares but does not implement.
#define ABSTRACT_METHOD() CheckFailed(CheckKindText[ckInternalError], CheckKindText[ckAbstractMethod], 0, VIRKO_FILE, __LINE__)
