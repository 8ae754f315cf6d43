// Splits a text into fields at separators, honouring quote pairs.
#pragma once

#include "wlib/string.h"

class WTokenizer {
public:
    WString Separators = " ";
    WString Quotes = "\"";          // each character opens and closes a quoted part
    bool KeepQuotes = false;        // keep the quote characters in the field
    bool Escapes = false;           // backslash escapes the next character inside quotes
    bool KeepEmpty = false;         // keep empty fields between adjacent separators
    // The fields of text; an unterminated quote runs to the end.
    WVector<WString> Split(const WString& text) const;
};
