// How the terminal reports failed checks and bad outside data.
//
// A failed check is a programming error: it goes to the foundation library's
// CheckFailed routine, which the main form replaces by TerminalCheckFailed
// (the "Internal application ErrorMsg" box, then exit code 255). Bad data
// read from files or peers is never such a check: it is reported through
// TermReport and the caller goes on with a safe value.
#pragma once

#include "virko/check.h"

using TermCheckRoutine = CheckFailedFunc;

// Installs a check routine (null: the foundation's default); returns the previous one.
TermCheckRoutine SetTermCheckRoutine(TermCheckRoutine routine);
void TermCheckFailed(const char* kind, const char* message, int code, const char* file, int line);

// Reports of bad outside data (a malformed ini value, an unknown version);
// the default writes one line to stderr. Returns the previous routine.
TermCheckRoutine SetTermReportRoutine(TermCheckRoutine routine);
void TermReport(const char* kind, const char* message, int code, const char* file, int line);

#define TERM_CHECK(cond, file, line) \
    do { \
        if (!(cond)) TermCheckFailed("Check failed: ", #cond, 0, file, line); \
    } while (0)

// The same with the condition reported in a fixed wording (the index checks
// name the table's limit, whatever the expression tests besides).
#define TERM_CHECK_AS(cond, text, file, line) \
    do { \
        if (!(cond)) TermCheckFailed("Check failed: ", text, 0, file, line); \
    } while (0)
