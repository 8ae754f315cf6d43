#include "v560term/base/check.h"

#include <cstdio>
#include <unistd.h>

namespace {
void DefaultCheck(const char* kind, const char* message, int code, const char* file, int line)
{
    std::fprintf(stderr, "%s%s (= %d), file %s, line %d\nABNORMAL TERMINATION\n", kind, message, code, file, line);
    std::fflush(stderr);
    _exit(255);
}

void DefaultReport(const char* kind, const char* message, int code, const char* file, int line)
{
    std::fprintf(stderr, "v560term: %s%s (= %d), file %s, line %d\n", kind, message, code, file, line);
}

TermCheckRoutine CheckRoutine = DefaultCheck;
TermCheckRoutine ReportRoutine = DefaultReport;
}  // namespace

TermCheckRoutine SetTermCheckRoutine(TermCheckRoutine routine)
{
    TermCheckRoutine old = CheckRoutine;
    CheckRoutine = routine ? routine : DefaultCheck;
    return old;
}

void TermCheckFailed(const char* kind, const char* message, int code, const char* file, int line)
{
    CheckRoutine(kind, message, code, file, line);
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
