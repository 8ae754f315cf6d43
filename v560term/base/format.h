// String formatting, IPv4 text and the scoped lock.
#pragma once

#include "wlib/string.h"
#include "wlib/thread.h"

// printf-style formatting; the result holds at most 4095 characters.
WString FormatStr(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "a.b.c.d" of an address held in host order, most significant byte first.
WString IPToDotted(unsigned long address);

// Holds a critical section for the extent of a scope.
class SectionLock {
public:
    explicit SectionLock(WCriticalSection& cs);
    ~SectionLock();
    SectionLock(const SectionLock&) = delete;
    SectionLock& operator=(const SectionLock&) = delete;

private:
    WCriticalSection* CS;
};
