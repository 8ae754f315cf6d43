/*
 * Byte-based string operations: cutting, searching, trimming, comparing and formatting. Case is
 * folded for ASCII letters only, so results do not depend on the locale and other bytes pass
 * unchanged. The methods here return new strings or numbers and leave their object as it was.
 */
#include "wlib/string.h"

#include <cstdarg>
#include <cstdio>

WString WString::Substring(int pos, int n) const
{
    if (pos < 0) pos = 0;
    if (static_cast<size_t>(pos) >= S.size()) return WString();
    // A negative n takes everything up to the end; a larger n than remains is cut by substr.
    if (n < 0) return WString(S.substr(pos));
    return WString(S.substr(pos, static_cast<size_t>(n)));
}

static char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int WString::Position(const WString& needle, int start, bool ignoreCase) const
{
    if (start < 0) start = 0;
    // start may equal the length: an empty needle is still found there.
    if (static_cast<size_t>(start) > S.size()) return -1;
    if (!ignoreCase) {
        size_t p = S.find(needle.S, static_cast<size_t>(start));
        return p == std::string::npos ? -1 : static_cast<int>(p);
    }
    // Folding keeps the length, so a position in the folded copy is also valid in the original.
    const std::string h = ToUpper().S, n = needle.ToUpper().S;
    size_t p = h.find(n, static_cast<size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

WString WString::TrimLeft() const
{
    size_t b = S.find_first_not_of(' ');
    return b == std::string::npos ? WString() : WString(S.substr(b));
}

WString WString::TrimRight() const
{
    size_t e = S.find_last_not_of(' ');
    return e == std::string::npos ? WString() : WString(S.substr(0, e + 1));
}

WString WString::Trim() const { return TrimLeft().TrimRight(); }

WString WString::ToUpper() const
{
    std::string r = S;
    for (char& c : r) c = UpperAscii(c);
    return WString(std::move(r));
}

int WString::CompareIgnoreCase(const WString& o) const
{
    const std::string a = ToUpper().S, b = o.ToUpper().S;
    return a < b ? -1 : (a == b ? 0 : 1);
}

WString WString::Sprintf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The measuring call below uses up ap, so the second pass needs its own copy.
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        // vsnprintf also writes a terminating null; the extra byte makes room for it and is
        // dropped afterwards.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return WString(std::move(out));
}
