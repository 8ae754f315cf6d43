// The file text box: the shown window of a large file, the red line and the caret.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "editform.h"
#include "testutil.h"
#include "wlib/testing.h"

using namespace wlib::testing;

namespace {
// Loads generated files into a form's text box and checks what it then holds. The fixture creates
// a fresh form and temporary folder for each test; a test writes a file, calls LoadFile with a
// wanted line and column (-1 for none), then reads back text, caret and colours. Files are written
// mostly with LF, but the box holds CR LF, so offsets in the box count one character more per line
// than the file.
class FileBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        // A fatal failure here keeps the test body from running, so no test goes on with a null
        // Box.
        ASSERT_TRUE(F.Create());
        Box = F.rtb_Source;
    }
    // n lines "line 1" ... each padded to width characters plus LF.
    std::string MakeFile(int n, int width)
    {
        std::string text;
        for (int i = 1; i <= n; ++i) {
            std::string l = "line " + std::to_string(i);
            // Also cuts the label when width is shorter than it.
            l.resize(static_cast<size_t>(width), '.');
            text += l + "\n";
        }
        std::string p = Dir / "big.txt";
        WriteWholeFile(p, text);
        return p;
    }
    // Declared before F, so it is destroyed after the form.
    TempDir Dir;
    EditForm F;
    JTextBox* Box = nullptr;
};
}  // namespace

TEST_F(FileBox, LargeFileWithoutALineShowsItsBeginning)
{
    std::string p = MakeFile(3000, 98);   // 100 characters a line with CR LF: 300000
    ASSERT_EQ(Box->LoadFile(WFilePath(p.c_str()), -1, -1), 0);
    // Reading stops after the line that brings the text to 128000 characters.
    EXPECT_EQ(Box->GetLineCount(), 1280);
    EXPECT_EQ(Box->GetPlainText().GetLength(), 128000);
    EXPECT_EQ(Box->GetPlainText().Substring(0, 8), "line 1..");
    EXPECT_EQ(Box->GetFileName().GetPath(), p);
    // The size on disk, 297000: 99 bytes a line with LF alone.
    EXPECT_EQ(Box->GetFileStat().st_size, 3000 * 99);
}

TEST_F(FileBox, WantedLineSetsTheWindowAndIsRed)
{
    std::string p = MakeFile(6000, 98);
    // Near the end fewer than 128000 characters follow 32768 before the line:
    // the window is the last 128000 characters.
    ASSERT_EQ(Box->LoadFile(WFilePath(p.c_str()), 5900, -1), 0);
    EXPECT_EQ(Box->GetLineCount(), 6000);
    EXPECT_EQ(Box->GetWindowStart(), 600000 - 128000);
    ASSERT_EQ(Box->LoadFile(WFilePath(p.c_str()), 5000, -1), 0);
    const int lineStart = 4999 * 100;
    // 499900 - 32768 = 467132, and 128000 more still fit before 600000.
    EXPECT_EQ(Box->GetWindowStart(), lineStart - 32768);
    int rel = lineStart - Box->GetWindowStart();
    EXPECT_EQ(Box->GetPlainText().Substring(rel, 10), "line 5000.");
    EXPECT_EQ(Box->GetColorAt(rel), WRGB(255, 0, 0));
    EXPECT_EQ(Box->GetColorAt(rel + 97), WRGB(255, 0, 0));
    EXPECT_EQ(Box->GetColorAt(rel + 100), WRGB(0, 0, 0));
    int s, e;
    Box->GetSelection(s, e);
    EXPECT_EQ(s, rel);
    EXPECT_EQ(e, rel);
    // Counted within the window, unlike GetLineCount: a partial line of 68 characters and 327
    // whole ones come before, giving 329.
    EXPECT_EQ(Box->GetCurrentLine(), 32768 / 100 + 1 + (32768 % 100 ? 1 : 0));
    Pump(20);
    EXPECT_TRUE(Box->IsLineVisible(Box->LineFromChar(-1)));
}

TEST_F(FileBox, CaretColumnAndTheLineAfterTheLast)
{
    std::string p = Dir / "small.tlc";
    WriteWholeFile(p, "abc\r\ndef\r\nghi");
    ASSERT_EQ(Box->LoadFile(WFilePath(p.c_str()), 2, 1), 0);
    EXPECT_EQ(Box->GetPlainText(), "abc\r\ndef\r\nghi\r\n");
    int s, e;
    Box->GetSelection(s, e);
    EXPECT_EQ(s, 5 + 1 + 1);   // line start + column + 1
    EXPECT_EQ(Box->GetCurrentLine(), 2);
    ASSERT_EQ(Box->LoadFile(WFilePath(p.c_str()), 4, -1), 0);
    Box->GetSelection(s, e);
    EXPECT_EQ(s, 15);   // the end of the text
    EXPECT_EQ(Box->GetCurrentLine(), 3);   // at most the line count
}

TEST_F(FileBox, OverlongLinesKeepTheLineNumbers)
{
    std::string p = Dir / "long.txt";
    WriteWholeFile(p, std::string(5000, 'a') + "\nsecond\n");
    ASSERT_EQ(Box->LoadFile(WFilePath(p.c_str()), 2, -1), 0);
    EXPECT_EQ(Box->GetLineCount(), 2);
    EXPECT_EQ(Box->GetPlainText().GetLength(), 4095 + 2 + 6 + 2);
}

TEST_F(FileBox, FailuresKeepTheFormerText)
{
    std::string p = Dir / "ok.txt";
    WriteWholeFile(p, "kept\n");
    ASSERT_EQ(Box->LoadFile(WFilePath(p.c_str()), -1, -1), 0);
    // A missing file gives 1, one without read permission 2.
    EXPECT_EQ(Box->LoadFile(WFilePath((Dir / "missing.txt").c_str()), 1, -1), 1);
    EXPECT_EQ(Box->GetPlainText(), "kept\r\n");
    EXPECT_EQ(Box->GetFileName().GetPath(), p);
    std::filesystem::create_directory(Dir / "folder");
    // Root reads files whatever their mode, so the check would fail there.
    if (getuid() != 0) {
        std::string locked = Dir / "locked.txt";
        WriteWholeFile(locked, "x\n");
        chmod(locked.c_str(), 0);
        EXPECT_EQ(Box->LoadFile(WFilePath(locked.c_str()), 1, -1), 2);
        EXPECT_EQ(Box->GetPlainText(), "kept\r\n");
    }
    Box->Clear();
    EXPECT_EQ(Box->GetPlainText(), "");
    EXPECT_TRUE(Box->GetFileName().IsEmpty());
}
