/*
 * Cuts a text into fields in one pass, honouring quotes and, if enabled, backslash escapes inside
 * them. An opening quote marks a field as begun even when nothing follows it, so a "" b split at
 * spaces gives three fields, the middle one empty.
 */
#include "wlib/WTokenizer.h"

WVector<WString> WTokenizer::Split(const WString& text) const
{
    WVector<WString> out;
    std::string cur;
    bool inField = false;
    char quote = 0;
    const std::string& t = text.str();
    const std::string& seps = Separators.str();
    const std::string& quotes = Quotes.str();
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (quote) {
            // A backslash that ends the text has nothing to escape and is kept as a character.
            if (Escapes && c == '\\' && i + 1 < t.size()) {
                cur += t[++i];
                continue;
            }
            if (c == quote) {
                quote = 0;
                if (KeepQuotes) cur += c;
                continue;
            }
            cur += c;
            continue;
        }
        if (quotes.find(c) != std::string::npos) {
            quote = c;
            inField = true;
            if (KeepQuotes) cur += c;
            continue;
        }
        if (seps.find(c) != std::string::npos) {
            if (inField || KeepEmpty) out.push_back(WString(cur));
            cur.clear();
            inField = false;
            continue;
        }
        cur += c;
        inField = true;
    }
    // With KeepEmpty a trailing separator opens one last empty field: "a," gives "a" and "".
    if (inField || (KeepEmpty && !t.empty() && seps.find(t.back()) != std::string::npos)) out.push_back(WString(cur));
    return out;
}
