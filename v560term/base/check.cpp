/*
 * Routes failed checks and data reports to two separately replaceable routines. Both setters
 * return the routine they displaced, so a caller can put it back later.
 */
#include "v560term/base/check.h"

#include <cstdio>

namespace {
void DefaultReport(const char* kind, const char* message, int code, const char* file, int line)
{
    std::fprintf(stderr, "v560term: %s%s (= %d), file %s, line %d\n", kind, message, code, file, line);
}

TermCheckRoutine ReportRoutine = DefaultReport;
}  // namespace

TermCheckRoutine SetTermCheckRoutine(TermCheckRoutine routine)
{
    // CheckFailed belongs to the foundation library, so a routine installed here also receives
    // that library's own failed checks.
    TermCheckRoutine old = CheckFailed;
    CheckFailed = routine ? routine : DefaultCheckFailed;
    return old;
}

void TermCheckFailed(const char* kind, const char* message, int code, const char* file, int line)
{
    CheckFailed(kind, message, code, file, line);
}

TermCheckRoutine SetTermReportRoutine(TermCheckRoutine routine)
{
    TermCheckRoutine old = ReportRoutine;
    ReportRoutine = routine ? routine : DefaultReport;
    return old;
}

void TermReport(const char* kind, const char* message, int code, const char* file, int line)
{
    ReportRoutine(kind, message, code, file, line);
}
