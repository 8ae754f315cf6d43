// JTextBox: a read-only view of one source file that marks a wanted line in
// red and puts the caret there. At most a window of 128000 characters is shown.
#pragma once

#include <sys/stat.h>

#include <functional>

#include "wlib/WFilePath.h"
#include "wlib/window.h"

class JTextBox : public WRichTextBox {
public:
    static constexpr int WindowSize = 128000;
    static constexpr int LeadIn = 32768;
    static constexpr int MaxLineLength = 4095;

    JTextBox();
    ~JTextBox() override;

    // line is 1-based; below 1 marks no line. 0 loaded, 1 no such file,
    // 2 cannot open it, 3 the box refused the text, 4 it is no regular file
    // (a FIFO, a socket, a device: never waited on, never read).
    int LoadFile(const WFilePath& file, long line, long column);
    // The box that tells result 4 for path.
    static WString NotRegularText(const WString& path);
    int GetCurrentLine() const;
    WFilePath GetFileName() const { return FilePath; }
    void Clear();
    int GetLineCount() const { return LineCount; }
    const struct stat& GetFileStat() const { return FileStat; }
    const WString& GetLoadedText() const { return Text; }
    int GetWindowStart() const { return WindowStart; }
    // The line the last LoadFile marked (0: none) and the column it gave.
    long GetMarkedLine() const { return MarkedLine; }
    long GetMarkedColumn() const { return MarkedColumn; }

    // Runs just before a file is read into a view (tests put another
    // program's save there).
    static std::function<void(const WFilePath&)> Reading;

private:
    WFilePath FilePath;
    struct stat FileStat {};
    int LineCount = 0;
    WString Text;
    int WindowStart = 0;
    long MarkedLine = 0;
    long MarkedColumn = 0;
};
