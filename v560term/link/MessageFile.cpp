/*
 * Finds a text file of quoted lines, reads it into a list and hands the texts out by number. Load
 * looks up the path with Find, opens it and passes each line to ParseLine, which tells comments,
 * messages and errors apart. A message's number is its place among the message lines, so adding or
 * removing one in the file shifts those after it.
 */
#include "v560term/link/MessageFile.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "v560term/base/format.h"
#include "virko/readfile.h"
#include "wlib/WFilePath.h"

MessageFile::MessageFile(unsigned long ifVersion, const WString& fileName) : IFVersion(ifVersion), FileName(fileName)
{
    Messages.reserve(10);
}

MessageFile::MessageFile(unsigned long ifVersion, const char* fileName) : MessageFile(ifVersion, WString(fileName)) {}

MessageFile::MessageFile(unsigned long ifVersion, const WString& fileName, const WString& folder)
    : MessageFile(ifVersion, fileName)
{
    Folder = folder;
}

MessageFile::~MessageFile() = default;

// With a folder, the file there; otherwise the library folder of this
// version beside the program, then the one in the program's parent folder.
WString MessageFile::Find() const
{
    // A given folder is the only place searched; there is no fallback to the program's own library
    // folders, whose texts could belong to another build.
    if (!Folder.IsEmpty()) {
        WString p = Folder + "/" + FileName;
        return access(p.c_str(), R_OK) == 0 ? p : WString();
    }
    const WString prog = wlib::GetProgramFolder();
    WVector<WString> candidates = {
        FormatStr("%slib%lu/%s", prog.c_str(), IFVersion, FileName.c_str()),
        FormatStr("%s../lib%lu/%s", prog.c_str(), IFVersion, FileName.c_str()),
    };
    for (const WString& c : candidates)
        if (access(c.c_str(), R_OK) == 0) return c;
    return WString();
}

namespace {
enum class LineKind { Comment, Message, Error };

// Only the part between the quotes counts; what follows the closing quote is ignored. A backslash
// takes the next character as it stands, so "a\"b" yields a"b, and \n yields the letter n, not a
// line break.
LineKind ParseLine(const char* line, WString& text)
{
    const char* p = line;
    while (*p && std::strchr(" \t\r\n\v\f", *p)) ++p;
    if (*p == 0 || *p == ';') return LineKind::Comment;
    if (*p != '"') return LineKind::Error;
    ++p;
    std::string out;
    while (*p && *p != '"') {
        if (*p == '\\') {
            // A backslash at the end of the line escapes nothing.
            if (p[1] == 0 || p[1] == '\n' || p[1] == '\r') return LineKind::Error;
            out += p[1];
            p += 2;
        } else {
            out += *p++;
        }
    }
    text = WString(std::move(out));
    return LineKind::Message;
}
}  // namespace

bool MessageFile::Load()
{
    Messages.clear();
    ErrorText = WString();
    Path = Find();
    // Opened without waiting: a FIFO in a library folder must not hold the start.
    const int fd = Path.IsEmpty() ? -1 : OpenRegularFile(Path.c_str(), nullptr);
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "rb");
    // Once fdopen succeeds the stream owns the descriptor and fclose releases it; only when fdopen
    // fails must it be closed here.
    if (!f && fd >= 0) close(fd);
    if (!f) {
        ErrorText = FormatStr("Cannot open message file: \"%s\"", FileName.c_str());
        return false;
    }
    char buf[1024];
    int lineNo = 0;
    bool ok = true;
    while (std::fgets(buf, sizeof buf, f)) {
        ++lineNo;
        WString text;
        LineKind k = ParseLine(buf, text);
        if (k == LineKind::Message) {
            Messages.push_back(std::make_unique<WString>(std::move(text)));
        } else if (k == LineKind::Error) {
            // Comment and blank lines count in lineNo, so the number matches what a text editor
            // shows.
            ErrorText = FormatStr("Data error in message file: \"%s\", Line %d", FileName.c_str(), lineNo);
            ok = false;
            break;
        }
    }
    std::fclose(f);
    return ok;
}

WString MessageFile::GetMessage(unsigned index) const
{
    // A bad number gives a readable text naming the number and the file instead of an error, so
    // callers can display the result either way.
    if (!IsValidIndex(index)) return FormatStr("Invalid Message Index %u - message file %s", index, FileName.c_str());
    return *Messages[index];
}
