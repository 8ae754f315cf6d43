#include "v560term/views/cfgtext.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <locale.h>

#include "virko/readfile.h"
#include "virko/wholefile.h"

namespace cfgtext {

int ReadLines(const char* path, LineList& lines)
{
    // Opened without waiting and read only as a regular file.
    std::string bytes;
    if (int err = ReadRegularFile(path, bytes)) return err;
    LineList read;
    std::string buf;
    for (char ch : bytes) {
        const int c = static_cast<unsigned char>(ch);
        if (c == 0x1A) break;
        if (c == '\r') continue;
        if (c == '\n') {
            read.push_back(buf);
            buf.clear();
        } else if (c == 0 && !buf.empty()) {
            read.push_back(buf);
            buf.clear();
        } else {
            buf.push_back(char(c));
        }
    }
    if (!buf.empty()) read.push_back(buf);
    lines.swap(read);
    return 0;
}

int WriteLines(const char* path, const LineList& lines)
{
    std::string out;
    for (const std::string& l : lines) {
        out += l;
        out += "\r\n";
    }
    return WriteWholeFile(path, out.data(), out.size());
}

std::string CalibrationDate(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[80] = "";
    // The C locale's names whatever the user's locale is.
    if (locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0))) {
        strftime_l(text, sizeof text, "%a %d.%b %Y - %H:%M:%S", &tm, c);
        freelocale(c);
    }
    return text;
}

LineList CommentBlock(const std::string& date, const std::string& port, double oldGain, double oldOffset,
                      const std::string& gain, const std::string& offset)
{
    // Numbers as the C locale writes them, whatever the user's locale is.
    auto fmt = [](const char* f, double v) {
        char b[128] = "";
        locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
        locale_t old = c ? uselocale(c) : locale_t(0);
        std::snprintf(b, sizeof b, f, v);
        if (c) {
            uselocale(old);
            freelocale(c);
        }
        return std::string(b);
    };
    return {
        "#",
        "# The following changes where made by the V560 calibration utility:",
        "#    Date:   " + date,
        "#    Port:   \"" + port + "\"",
        fmt("#    Gain:   from %5.8f to ", oldGain) + gain,
        fmt("#    Offset: from %5.8f to ", oldOffset) + offset,
    };
}

namespace {

bool IsWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The code of a line: up to its first "#", trailing blanks removed.
std::string CodeOf(const std::string& line)
{
    std::string code = line.substr(0, line.find('#'));
    while (!code.empty() && IsBlank(code.back())) code.pop_back();
    return code;
}

// The keyword as a word of its own (so GAIN is not found inside PREGAIN),
// case ignored, at or after from; npos when absent.
size_t FindKeyword(const std::string& code, const char* word, size_t from)
{
    const size_t n = std::strlen(word);
    for (size_t i = from; i + n <= code.size(); ++i) {
        if (strncasecmp(code.c_str() + i, word, n) != 0) continue;
        if (i > 0 && IsWordChar(code[i - 1])) continue;
        if (i + n < code.size() && IsWordChar(code[i + n])) continue;
        return i;
    }
    return std::string::npos;
}

size_t SkipBlanks(const std::string& code, size_t pos)
{
    while (pos < code.size() && IsBlank(code[pos])) ++pos;
    return pos;
}

bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// The end of the number that starts at pos, an exponent included ("2.5E-1"
// is replaced as a whole).
size_t NumberEnd(const std::string& code, size_t pos)
{
    size_t end = pos;
    while (end < code.size() && IsNumberChar(code[end])) ++end;
    if (end > pos && end < code.size() && (code[end] == 'e' || code[end] == 'E')) {
        size_t e = end + 1;
        if (e < code.size() && (code[e] == '+' || code[e] == '-')) ++e;
        if (e < code.size() && code[e] >= '0' && code[e] <= '9') {
            while (e < code.size() && code[e] >= '0' && code[e] <= '9') ++e;
            end = e;
        }
    }
    return end;
}

// Replaces the number after the keyword in line, searching from `from`.
// 1 replaced, 0 keyword absent, -1 keyword without a number.
int ReplaceValue(std::string& line, const char* keyword, size_t from, const std::string& text)
{
    std::string code = CodeOf(line);
    size_t k = FindKeyword(code, keyword, from);
    if (k == std::string::npos) return 0;
    size_t start = SkipBlanks(code, k + std::strlen(keyword));
    size_t end = NumberEnd(code, start);
    if (end == start) return -1;
    line = line.substr(0, start) + text + line.substr(end);
    return 1;
}

}  // namespace

Patch ApplyCalibration(LineList& lines, const std::string& port, double oldGain, double oldOffset,
                       const std::string& gain, const std::string& offset, const std::string& date)
{
    const std::string quoted = "\"" + port + "\"";
    long insertAt = -1;
    bool found = false, gainDone = false, offsetDone = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string code = CodeOf(lines[i]);
        if (code.empty()) continue;
        size_t from = 0;
        if (!found) {
            size_t pos = 0;
            size_t m = FindKeyword(code, "MODULE", 0);
            if (m != std::string::npos) {
                insertAt = long(i);
                pos = m + 6;
            }
            // Every NAME of the line in turn, up to the line's end.
            for (size_t n = FindKeyword(code, "NAME", pos); n != std::string::npos;
                 n = FindKeyword(code, "NAME", n + 4)) {
                size_t p = SkipBlanks(code, n + 4);
                if (code.compare(p, quoted.size(), quoted) == 0) {
                    found = true;
                    from = p + quoted.size();
                    break;
                }
            }
            if (!found) continue;
            if (insertAt < 0) insertAt = long(i);
        }
        // Both keywords are looked for from the same place, in either order.
        if (!gainDone) {
            int r = ReplaceValue(lines[i], "GAIN", from, gain);
            if (r < 0) return Patch::GainWithoutNumber;
            gainDone = r > 0;
        }
        if (!offsetDone) {
            int r = ReplaceValue(lines[i], "OFFSET", from, offset);
            if (r < 0) return Patch::OffsetWithoutNumber;
            offsetDone = r > 0;
        }
        if (gainDone && offsetDone) {
            LineList block = CommentBlock(date, port, oldGain, oldOffset, gain, offset);
            lines.insert(lines.begin() + insertAt, block.begin(), block.end());
            return Patch::Done;
        }
    }
    return found ? Patch::ValuesNotFound : Patch::PortNotFound;
}

}  // namespace cfgtext
