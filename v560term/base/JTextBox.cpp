#include "v560term/base/JTextBox.h"

#include <cstdio>

JTextBox::JTextBox() = default;
JTextBox::~JTextBox() = default;

std::function<void(const WFilePath&)> JTextBox::Reading;

int JTextBox::LoadFile(const WFilePath& file, long line, long column)
{
    if (Reading) Reading(file);
    LineCount = 0;
    MarkedLine = MarkedColumn = 0;
    SetDefaultColor(WRGB(0, 0, 0));
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return 1;
    FileStat = st;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return 2;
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
        int caret = start + static_cast<int>(column) + 1;
        if (column < 0) caret = start;
        SetSelection(caret, caret);
        ScrollCaret();
    }
    Repaint();
    return 0;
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
