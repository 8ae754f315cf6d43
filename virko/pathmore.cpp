// Path helpers for display and for checking typed file names.
#include "virko/pathmore.h"

#include "virko/filepath.h"

String ShortenPath(const String& Path, unsigned MaxLen)
{
    String p(Path);
    return ShortPath(p, MaxLen);
}

int IsFileNameChar(int C)
{
    if (C <= 32 || C > 255)
        return 0;
    switch (C) {
    case '<': case '>': case '|': case '+': case '=': case ':': case ';': case ',': case '"':
    case '/': case '\\': case '[': case ']':
        return 0;
    default:
        return 1;
    }
}
