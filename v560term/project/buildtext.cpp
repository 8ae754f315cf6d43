/*
 * Reads the plain text on both sides of a compile. For sources it finds include names, completes
 * them, strips or follows brace comments and searches text. For the compiler's output,
 * ClassifyCompile turns exit code and text into an outcome, SplitMessages cuts text into blocks
 * that end at a caret line, and ParseMessages reads such blocks into file, line, kind, text and
 * column. Nothing is remembered between calls: a comment left open at a line's end lives in the
 * caller's inComment flag, so lines must be passed in order.
 */
#include "v560term/project/buildtext.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "wlib/WTokenizer.h"

namespace buildtext {
namespace {
// Characters past this cap are dropped while the scan still steps over them, so an overlong word
// or name is cut short and reading goes on behind it.
const size_t MaxWord = 1022;

bool IsBlank(int c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

bool EqualsIgnoreCase(const std::string& a, const char* b)
{
    size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) return false;
    // The casts are needed because tolower is undefined for negative values, which bytes above 127
    // become where char is signed.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

void Collect(std::string& buf, char c)
{
    if (buf.size() < MaxWord) buf += c;
}

size_t LeadingBlanks(const std::string& s)
{
    size_t n = 0;
    while (n < s.size() && s[n] == ' ') ++n;
    return n;
}

// Pieces of text split at any of the separators, empty ones dropped, with
// double and single quotes grouping (the quotes are not kept).
WVector<WString> Pieces(const WString& text, const char* separators)
{
    WTokenizer t;
    t.Separators = separators;
    t.Quotes = "\"'";
    return t.Split(text);
}
// "file(line)" read from the end: the compiler prints a file's name as it
// is, so the name may hold quotes and parentheses of its own. The file and
// the line, or nothing when the text does not end in a parenthesised line
// number. A name wholly between one pair of quotes is taken without them.
WVector<WString> LineOfFile(const std::string& head)
{
    if (head.size() < 3 || head.back() != ')') return {};
    const size_t open = head.rfind('(');
    if (open == std::string::npos || open == 0) return {};
    const std::string line = head.substr(open + 1, head.size() - open - 2);
    if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) return {};
    std::string file = head.substr(0, open);
    const char q = file[0];
    // The first repeat of the opening quote must be the last character: 'my file.f' loses its
    // quotes, while 'a'b' keeps them.
    if (file.size() > 2 && (q == '"' || q == '\'') && file.back() == q && file.find(q, 1) == file.size() - 1)
        file = file.substr(1, file.size() - 2);
    return {WString(file), WString(line)};
}
}  // namespace

// A string is a name when the last word before it was "include", in any case. Comments between the
// two do not matter: Include {old} "a.tli" yields a.tli. Names come back in text order, repeats
// included.
WVector<WString> ScanIncludeNames(const WString& text)
{
    const std::string& s = text.str();
    WVector<WString> names;
    size_t i = 0, n = s.size();
    bool escape = false, pending = false;
    std::string buf;
    while (i < n) {
        char c = s[i];
        if (IsBlank(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '{') {
            size_t end = s.find('}', i + 1);
            // A comment that is never closed swallows the rest of the text.
            i = end == std::string::npos ? n : end + 1;
        } else if (c == '\'') {
            ++i;
            while (i < n && s[i] != '\'') {
                if (s[i] == '\\' && !escape) escape = true;
                ++i;
            }
            if (i < n) ++i;
        } else if (c == '"') {
            buf.clear();
            ++i;
            bool closed = false;
            while (i < n) {
                char d = s[i++];
                if (d == '"') {
                    if (escape) {
                        Collect(buf, d);
                        escape = false;
                    }
                    closed = true;
                    break;
                }
                if (escape) {
                    Collect(buf, d);
                    escape = false;
                } else {
                    Collect(buf, d);
                    if (d == '\\') escape = true;
                }
            }
            // A string cut off by the end of the text gives no name. A closed one uses up pending,
            // so include "a" "b" yields just a.
            if (pending && closed) names.push_back(WString(buf));
            if (closed) pending = false;
        } else {
            buf.clear();
            while (i < n && !IsBlank(static_cast<unsigned char>(s[i])) && s[i] != '{' && s[i] != '"') Collect(buf, s[i++]);
            // Any other word clears pending, so include x "a" yields nothing. As a double quote
            // ends a word, include"a" is recognised without a blank.
            pending = EqualsIgnoreCase(buf, "include");
        }
    }
    return names;
}

// Gives names one form: "lib\defs" becomes "lib/defs.tli".
WString NormalizeIncludeName(const WString& name)
{
    std::string s = name.str();
    for (char& c : s)
        if (c == '\\') c = '/';
    size_t slash = s.rfind('/');
    // The dot is looked for behind the last slash, so the folder in "v1.2/defs" does not pass for
    // an extension and the name still gets its own.
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    if (s.find('.', base) == std::string::npos) s += ".tli";
    return WString(s);
}

// Division rounds down: 2047 shows as 1 KB, 1048575 as 1023 KB and 1048576 as 1 MB.
WString SizeText(int64_t size)
{
    char b[64];
    if (size < 0) return "Size Undefined";
    if (size <= 1023) std::snprintf(b, sizeof b, "%lld Bytes", static_cast<long long>(size));
    else if (size <= 1048575) std::snprintf(b, sizeof b, "%4lld KB", static_cast<long long>(size / 1024));
    else std::snprintf(b, sizeof b, "%4lld MB", static_cast<long long>(size / 1048576));
    return b;
}

WString StatusText(int count, int64_t size)
{
    char b[32];
    std::snprintf(b, sizeof b, "%d Objects - ", count);
    return WString(b) + SizeText(size);
}

WVector<WString> SplitMessages(const WString& input)
{
    // The rest of the text starts at "from"; i counts from there.
    const std::string& text = input.str();
    WVector<WString> blocks;
    size_t from = 0, i = 0;
    while (from < text.size()) {
        size_t lead = 0;
        while (from + lead < text.size() && (text[from + lead] == '\r' || text[from + lead] == '\n')) ++lead;
        if (lead) {
            from += lead;
            i = i >= lead ? i - lead : 0;
            if (from >= text.size()) break;
        }
        size_t caret = text.find('^', from + i);
        // With no caret left, or one as the very last character, the remainder becomes the final
        // block, whatever it holds.
        if (caret == std::string::npos || caret + 1 >= text.size()) {
            blocks.push_back(WString(text.substr(from)));
            break;
        }
        i = caret + 1 - from;
        char next = text[from + i];
        // A caret with more text behind it on its line does not end a block; the search goes on
        // after it with the same start.
        if (next != '\r' && next != '\n') continue;
        while (from + i < text.size() && (text[from + i] == '\r' || text[from + i] == '\n')) ++i;
        // i now stands behind the line breaks, and the length i - 1 leaves off just the last of
        // them: after "^\r\n" the block ends in "^\r". ParseMessages therefore cuts the caret line
        // at its first CR or LF.
        blocks.push_back(WString(text.substr(from, i - 1)));
        if (text.size() - from > i) {
            from += i;
            i = 0;
        } else {
            break;
        }
    }
    return blocks;
}

// Empty blocks are skipped. A block without the "file(line): " head ends the reading, with the
// messages so far returned and ok still true; ok turns false when a file or kind is empty.
WVector<Message> ParseMessages(const WVector<WString>& blocks, bool& ok)
{
    ok = true;
    WVector<Message> out;
    for (const WString& block : blocks) {
        const std::string& b = block.str();
        if (b.empty()) continue;
        // The blank is part of the search, so the drive colon in "C:\a.f(3): error" does not split
        // the head.
        size_t colon = b.find(": ");
        if (colon == std::string::npos) break;
        std::string head = b.substr(0, colon), rest = b.substr(colon + 2);
        WVector<WString> parts = LineOfFile(head);
        if (parts.empty()) parts = Pieces(WString(head), "()");
        if (parts.size() != 2) break;
        const std::string& num = parts[1].str();
        // Nine digits reach at most 999999999, which fits a 32-bit int, so stoi below cannot
        // throw.
        if (num.empty() || num.size() > 9 || num.find_first_not_of("0123456789") != std::string::npos) break;
        Message m;
        m.File = parts[0];
        m.LineText = parts[1];
        m.Line = std::stoi(num);
        size_t k = rest.find(": ");
        // Without a second ": " the remainder is all kind; the text stays empty and the column
        // becomes -1.
        if (k == std::string::npos) {
            m.Kind = WString(rest);
            rest.clear();
        } else {
            m.Kind = WString(rest.substr(0, k));
            rest = rest.substr(k + 2);
        }
        // The compiler's line ends come as CR LF or, through the bridge, as LF.
        size_t eol = rest.find("\r\n");
        size_t eolLen = 2;
        if (eol == std::string::npos) {
            eol = rest.find('\n');
            eolLen = 1;
        }
        if (eol == std::string::npos) {
            m.Text = WString(rest);
            rest.clear();
        } else {
            m.Text = WString(rest.substr(0, eol));
            rest = rest.substr(eol + eolLen);
        }
        m.IsError = m.Kind.Position("error", 0, true) >= 0;
        // Tabs are replaced one for one, so a position found in source is valid in rest too, and a
        // leading tab counts as one blank of indent.
        std::string source = rest;
        for (char& c : source)
            if (c == '\t') c = ' ';
        size_t cut = source.find("\r\r\n");
        size_t cutLen = 3;
        if (cut == std::string::npos) {
            cut = source.find("\r\n");
            cutLen = 2;
        }
        if (cut == std::string::npos) {
            cut = source.find('\n');
            cutLen = 1;
        }
        if (cut == std::string::npos) {
            m.Column = -1;
        } else {
            std::string caretLine = rest.substr(cut + cutLen);
            source.resize(cut);
            size_t end = caretLine.find_first_of("\r\n");
            if (end != std::string::npos) caretLine.resize(end);
            // When the caret ends its line, the line's length is the caret's position counted from
            // 1. Taking off the source's indent gives the column from its first nonblank: for "  x
            // = y" with the caret under y, 7 - 2 = 5.
            m.Column = static_cast<int>(caretLine.size()) - static_cast<int>(LeadingBlanks(source));
        }
        if (m.File.IsEmpty() || m.Kind.IsEmpty()) {
            ok = false;
            return out;
        }
        out.push_back(m);
    }
    return out;
}

void StripComments(WString& line, bool& inComment)
{
    if (line.IsEmpty()) return;
    std::string out;
    // out must be a separate buffer: the overload clears its result before it reads the view,
    // which here points into line.
    StripComments(std::string_view(line.str()), inComment, out);
    line = WString(std::move(out));
}

// From outside a comment, "a{x}b{c" gives "a b" and leaves inComment true for the next line.
// Comments do not nest: the first closing brace ends one.
void StripComments(std::string_view s, bool& inComment, std::string& result)
{
    result.clear();
    if (s.empty()) return;
    // Runs the recursion of the rule as a loop: each closed comment becomes
    // one blank, an open one drops the rest of the line.
    while (true) {
        if (inComment) {
            size_t close = s.find('}');
            if (close == std::string_view::npos) break;
            inComment = false;
            // The blank keeps the neighbours apart, so "a{x}b" does not become the word "ab".
            result += ' ';
            s.remove_prefix(close + 1);
        } else {
            size_t open = s.find('{');
            if (open == std::string_view::npos) {
                result.append(s);
                break;
            }
            result.append(s.substr(0, open));
            inComment = true;
            s.remove_prefix(open + 1);
        }
        if (s.empty() && !inComment) break;
    }
}

// Leaves inComment as StripComments would, without building the stripped text.
void FollowComments(std::string_view s, bool& inComment)
{
    for (size_t at = 0;;) {
        at = s.find(inComment ? '}' : '{', at);
        if (at == std::string_view::npos) return;
        inComment = !inComment;
        ++at;
    }
}

// With ignoreCase the needle must already be in lower case, since just the text is folded. Folding
// covers A to Z; other bytes must match exactly. An empty needle is not found.
bool ContainsText(std::string_view text, std::string_view needle, bool ignoreCase)
{
    if (needle.empty() || text.size() < needle.size()) return false;
    if (!ignoreCase) return text.find(needle) != std::string_view::npos;
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    // Candidates start with the first character in either case; the next of
    // each kind is looked up only once the search has passed it.
    const unsigned char first = static_cast<unsigned char>(needle[0]);
    const unsigned char upper = first >= 'a' && first <= 'z' ? static_cast<unsigned char>(first - 32) : first;
    const char* p = text.data();
    // One past the last start where the needle still fits, which keeps at[k] inside the text: with
    // 10 characters and a needle of 3, the last start is 7.
    const char* end = text.data() + (text.size() - needle.size()) + 1;
    const char* nextLow = nullptr;
    const char* nextUp = nullptr;
    bool lowDone = false, upDone = upper == first;
    while (p < end) {
        if (!lowDone && (!nextLow || nextLow < p)) {
            nextLow = static_cast<const char*>(std::memchr(p, first, static_cast<size_t>(end - p)));
            lowDone = !nextLow;
        }
        if (!upDone && (!nextUp || nextUp < p)) {
            nextUp = static_cast<const char*>(std::memchr(p, upper, static_cast<size_t>(end - p)));
            upDone = !nextUp;
        }
        const char* at = lowDone ? nullptr : nextLow;
        // The nearer candidate goes first, so no start is jumped over: with the lower case at 9
        // and the upper at 4, 4 is tried.
        if (!upDone && (!at || nextUp < at)) at = nextUp;
        if (!at) return false;
        size_t k = 1;
        while (k < needle.size() && lower(static_cast<unsigned char>(at[k])) == static_cast<unsigned char>(needle[k])) ++k;
        if (k == needle.size()) return true;
        // Moves on by one, not by the matched length, because matches may overlap: "aab" in "aaab"
        // fails at 0 and is found at 1.
        p = at + 1;
    }
    return false;
}

// The order of the tests decides: a failed call outranks the exit code. CompiledWith and Failed
// fill Status, the other cases Caption.
CompileOutcome ClassifyCompile(bool runOk, int exitCode, const WString& output)
{
    CompileOutcome o;
    o.Output = output;
    int with = output.Position("Compiled with", 0, true);
    if (!runOk || exitCode < 0) {
        o.Case = CompileCase::CallFailed;
        o.Caption = "Compiler call failed";
    } else if (exitCode == 3) {
        o.Case = CompileCase::Fatal;
        o.Caption = "Compiler reports a fatal error";
    } else if (exitCode == 0 && with >= 0) {
        o.Case = CompileCase::CompiledWith;
        // Splits the output at the summary: "x\r\nCompiled with 2 warnings\r\n" gives the status
        // "Compiled with 2 warnings" and leaves "x\r\n" as Output.
        WVector<WString> pieces = Pieces(output.Substring(with), "\r\n");
        if (!pieces.empty()) o.Status = pieces[0];
        o.Output = output.Substring(0, with);
    } else if (exitCode == 2) {
        o.Case = CompileCase::Failed;
        o.Status = "Compilation failed";
    } else if (exitCode != 0) {
        // 255 among them: a refused command line produced no executable.
        o.Case = CompileCase::UnknownCode;
        char b[64];
        std::snprintf(b, sizeof b, "Unknown compiler return code %d", exitCode);
        o.Caption = b;
    } else {
        // Reached with exit code 0 and no "Compiled with" in the output.
        o.Case = CompileCase::Ok;
        o.Caption = "Compiled Ok.";
    }
    return o;
}

}  // namespace buildtext
