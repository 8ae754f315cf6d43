/*
 * Turns a source file into one long text with uniform CR LF line ends and puts a slice of it into
 * the box. LoadFile does this in one pass: while it builds Text it notes the offset of the wanted
 * line, and that offset then decides where the slice starts. Offsets into Text and positions in
 * the box therefore differ by WindowStart, which the colouring and the caret have to allow for.
 */
#include "v560term/base/JTextBox.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "v560term/base/format.h"
#include "virko/readfile.h"

JTextBox::JTextBox() = default;
JTextBox::~JTextBox() = default;

std::function<void(const WFilePath&)> JTextBox::Reading;

int JTextBox::LoadFile(const WFilePath& file, long line, long column)
{
    if (Reading) Reading(file);
    LineCount = 0;
    MarkedLine = MarkedColumn = 0;
    SetDefaultColor(WRGB(0, 0, 0));
    // Opened without waiting and only as a regular file: a FIFO or a socket
    // named as a source would otherwise hold the whole terminal.
    int why = 0;
    const int fd = OpenRegularFile(file.c_str(), &why);
    if (fd < 0) return why == ENOENT || why == ENOTDIR ? 1 : why == NotRegularFile ? 4 : 2;
    struct stat st;
    FILE* f = fstat(fd, &st) == 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        // Once fdopen succeeds the stream owns the descriptor and fclose ends both; here it has to
        // be closed by hand.
        close(fd);
        return 2;
    }
    FileStat = st;
    Text = WString();
    FilePath = file;

    long lineStart = -1, lineLength = 0;
    std::string cur;
    bool any = false, cut = false;
    auto endLine = [&] {
        // Files written on Windows end their lines with CR LF.
        if (!cur.empty() && cur.back() == '\r') cur.pop_back();
        ++LineCount;
        if (LineCount == line) {
            lineStart = static_cast<long>(Text.size());
            lineLength = static_cast<long>(cur.size());
        }
        Text += WString(cur);
        Text += "\r\n";
        cur.clear();
        any = cut = false;
    };
    int c;
    while ((c = std::getc(f)) != EOF) {
        if (c == '\n') {
            endLine();
            // With no line wanted the start of the file is enough, so LineCount then covers just
            // the lines read so far.
            if (line < 1 && Text.GetLength() >= WindowSize) break;
            continue;
        }
        any = true;
        // A longer line keeps its first characters so that line numbers stay
        // those of the compiler's messages.
        if (cut) continue;
        if (cur.size() >= static_cast<size_t>(MaxLineLength)) {
            cut = true;
            continue;
        }
        cur += static_cast<char>(c);
    }
    if (any) endLine();
    std::fclose(f);

    if (line >= 1 && lineStart < 0 && line == LineCount + 1) {
        lineStart = static_cast<long>(Text.size());
        lineLength = 0;
    }
    long begin = 0;
    if (lineStart > 0) begin = lineStart - LeadIn < 0 ? 0 : lineStart - LeadIn;
    // Near the end the slice moves back to stay full: with 210000 characters and the line at
    // 200000, begin goes from 167232 to 82000.
    if (static_cast<long>(Text.size()) - begin < WindowSize) {
        begin = static_cast<long>(Text.size()) - WindowSize;
        if (begin < 0) begin = 0;
    }
    WindowStart = static_cast<int>(begin);
    if (!SetPlainText(Text.Substring(static_cast<int>(begin), WindowSize))) return 3;
    if (lineStart >= 0) {
        MarkedLine = line;
        MarkedColumn = column;
        int start = static_cast<int>(lineStart - begin);
        SetRangeColor(start, static_cast<int>(lineLength), WRGB(255, 0, 0));
        // Column 0 puts the caret one character into the line, a negative column at its start.
        int caret = start + static_cast<int>(column) + 1;
        if (column < 0) caret = start;
        SetSelection(caret, caret);
        ScrollCaret();
    }
    Repaint();
    return 0;
}

WString JTextBox::NotRegularText(const WString& path)
{
    return FormatStr("Could not load file: %s!\r\nError: not a regular file", path.c_str());
}

int JTextBox::GetCurrentLine() const
{
    int l = LineFromChar(-1) + 1;
    return l > LineCount ? LineCount : l;
}

void JTextBox::Clear()
{
    SetPlainText(WString());
    FilePath = WFilePath();
    MarkedLine = MarkedColumn = 0;
}
