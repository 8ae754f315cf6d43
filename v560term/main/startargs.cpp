/*
 * Prepares what is handed to started programs: an editor's argument list made from a pattern, and
 * a yes or no on a host name. Both work on text alone and look nothing up.
 */
#include "v560term/main/startargs.h"

#include <arpa/inet.h>
#include <cctype>

#include "wlib/WTokenizer.h"

bool BuildEditorArguments(const WString& format, const WString& file, int line, WVector<WString>& args)
{
    if (format.str().find("%FILE") == std::string::npos) return false;
    WTokenizer t;
    t.Separators = " \t";
    t.Quotes = "\"";
    WVector<WString> parts = t.Split(format);
    bool fileDone = false, lineDone = false;
    const std::string lineText = std::to_string(line);
    args.clear();
    for (const WString& part : parts) {
        // One pass over the pattern's own text, so that a placeholder inside
        // the inserted path is never replaced in turn.
        const std::string& s = part.str();
        std::string out;
        for (size_t i = 0; i < s.size();) {
            if (!fileDone && s.compare(i, 5, "%FILE") == 0) {
                out += file.str();
                fileDone = true;
                i += 5;
            } else if (!lineDone && s.compare(i, 5, "%LINE") == 0) {
                out += lineText;
                lineDone = true;
                i += 5;
            } else {
                out += s[i++];
            }
        }
        args.push_back(WString(out));
    }
    return true;
}

bool IsPlainHost(const WString& host)
{
    const std::string& h = host.str();
    if (h.empty() || h.size() > 253) return false;
    unsigned char buf[16];
    if (inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1) return true;
    size_t start = 0;
    // The <= lets a name with a trailing dot come round once more with an empty label: "a." ends
    // with start at 2, its size, and passes, while "." and "a..b" fail.
    while (start <= h.size()) {
        size_t dot = h.find('.', start);
        if (dot == std::string::npos) dot = h.size();
        size_t len = dot - start;
        // A trailing dot (a fully qualified name) ends the last label.
        if (len == 0) return dot == h.size() && start == h.size() && start > 0;
        if (len > 63 || h[start] == '-' || h[dot - 1] == '-') return false;
        for (size_t i = start; i < dot; ++i)
            if (!std::isalnum(static_cast<unsigned char>(h[i])) && h[i] != '-') return false;
        start = dot + 1;
    }
    return true;
}
