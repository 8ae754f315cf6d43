/*
 * Reports failed checks and fatal errors on stderr. Failures go through the replaceable
 * CheckFailed pointer, whose default ends the process at once, while FatalError leaves through
 * exit and Notice returns to its caller.
 */
#include "virko/check.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// The order must match CheckKind. The second text has no colon because ABSTRACT_METHOD passes it
// as the message, behind the first.
const char* const CheckKindText[5] = {
    "Internal error: ",
    "Call to abstract method",
    "Precondition violated: ",
    "Check failed: ",
    "Program aborted: ",
};

CheckFailedFunc CheckFailed = DefaultCheckFailed;

const char* ProgName = nullptr;

void DefaultCheckFailed(const char* Kind, const char* Message, int Code, const char* File, int Line)
{
    // What the program printed before stays in front of the failure line.
    std::fflush(stdout);
    std::fprintf(stderr, "%s%s", Kind ? Kind : "", Message ? Message : "");
    // Check passes its Failed value, so a failed PRECONDITION prints " (= 1)"; INTERNAL_ERROR
    // passes 0 and prints no code.
    if (Code != 0)
        std::fprintf(stderr, " (= %d), file ", Code);
    else
        std::fputs(", file ", stderr);
    std::fprintf(stderr, "%s, line %d\n", File ? File : "", Line);
    // The run time's abort message; _exit keeps the exit code at 255
    // (abort() would end with a signal).
    std::fputs("ABNORMAL TERMINATION\n", stderr);
    std::fflush(stderr);
    _exit(255);
}

void Check(const char* Kind, const char* Condition, int Failed, const char* File, int Line)
{
    // If a replacement routine returns, so does Check, and the caller carries on past the failed
    // condition.
    if (Failed)
        CheckFailed(Kind, Condition, Failed, File, Line);
}

static void SayOnStderr(const char* Format, va_list Args)
{
    const char* name = ProgName;
    if (name == nullptr || *name == '\0')
        name = program_invocation_short_name;
    std::fprintf(stderr, "%s: ", name);
    std::vfprintf(stderr, Format, Args);
    std::fputs("\n", stderr);
}

void FatalError(const char* Format, ...)
{
    va_list ap;
    va_start(ap, Format);
    SayOnStderr(Format, ap);
    va_end(ap);
    // Unlike _exit above, this flushes stdout and runs exit handlers.
    std::exit(255);
}

void Notice(const char* Format, ...)
{
    std::fflush(stdout);
    va_list ap;
    va_start(ap, Format);
    SayOnStderr(Format, ap);
    va_end(ap);
    std::fflush(stderr);
}
