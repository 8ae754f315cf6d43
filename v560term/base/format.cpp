/*
 * Formats text through a fixed stack buffer and ties a critical section to a scope, passing a
 * failed enter or exit to the check routine.
 */
#include "v560term/base/format.h"

#include <cstdarg>
#include <cstdio>

#include "v560term/base/check.h"

WString FormatStr(const char* format, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // Negative means a formatting error; text that is too long is cut instead and still ends in a
    // zero byte.
    if (n < 0) return WString();
    return WString(buf);
}

WString IPToDotted(unsigned long a)
{
    return FormatStr("%u.%u.%u.%u", static_cast<unsigned>((a >> 24) & 0xFF), static_cast<unsigned>((a >> 16) & 0xFF),
                     static_cast<unsigned>((a >> 8) & 0xFF), static_cast<unsigned>(a & 0xFF));
}

SectionLock::SectionLock(WCriticalSection& cs) : CS(&cs)
{
    if (!CS->Enter()) TermCheckFailed("Check failed: ", "CS.Enter()", 0, "sema", 36);
}

SectionLock::~SectionLock()
{
    if (!CS->Exit()) TermCheckFailed("Check failed: ", "CS.Exit()", 0, "sema", 43);
}
