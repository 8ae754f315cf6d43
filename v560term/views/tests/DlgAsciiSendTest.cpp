// The ASCII transfer: what goes out per tick for files of each shape, and the
// dialog's run on a connection that records what it is given.
#include "v560term/views/DlgAsciiSend.h"

#include <sys/stat.h>

#include "v560term/views/tests/viewtest.h"

namespace {

// What the connection was given: "L:" a line with its terminator code,
// "P:" a piece without one, "E:" an error box.
struct Record {
    std::vector<std::string> Out;
    // The callbacks hold a pointer to this record, so it must live as long as the transfer is
    // ticked.
    void Attach(AsciiTransfer& t)
    {
        t.SendLine = [this](const std::string& l, int term) {
            // Text over 32 characters is noted by its length, as <907>, to keep failure messages
            // readable.
            Out.push_back("L:" + (l.size() > 32 ? "<" + std::to_string(l.size()) + ">" : l) + "#" + std::to_string(term));
        };
        t.SendPiece = [this](const std::string& p) { Out.push_back("P:" + std::to_string(p.size())); };
        t.ReportError = [this](const WString& e) { Out.push_back("E:" + e.str()); };
    }
};

TEST(AsciiTransfer, EachTickSendsOneLineOrPiece)
{
    tlxtest::TempDir dir;
    const std::string longLine(5000, 'x');
    // The tick count includes those that find the end. A last line without a break takes one tick
    // for the end, a file ending with a break two, as does an empty file. The 5000 characters go
    // out as a piece of 4093 without a terminator and then the other 907 as a line with it.
    struct Row {
        const char* Name;
        std::string Content;
        std::vector<std::string> Out;
        int Result;
        int Ticks;   // until the result
    } rows[] = {
        {"CR LF and a last line without a break", "A\r\nB", {"L:A#13", "L:B#13"}, 1, 3},
        {"ends with a break", "A\nB\n", {"L:A#13", "L:B#13"}, 1, 4},
        {"an empty line", "A\n\nB\n", {"L:A#13", "L:#13", "L:B#13"}, 1, 5},
        {"an overlong line", longLine + "\n", {"P:4093", "L:<907>#13"}, 1, 4},
        {"an empty file", "", {}, 1, 2},
        {"a first byte of 0", std::string("\0abc\n", 5), {"E:Error reading from %s\r\n- probably not a text file"},
         0, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        const std::string path = dir.Path + "/f.txt";
        viewtest::WriteText(path, r.Content);
        AsciiTransfer t(WString(path), 13);
        Record rec;
        rec.Attach(t);
        ASSERT_TRUE(t.Open());
        EXPECT_EQ(t.GetSize(), long(r.Content.size()));
        int result = -1, ticks = 0;
        // A result below 0 means still running; the cap of 100 ends the loop if the transfer does
        // not finish.
        while (result < 0 && ticks < 100) {
            result = t.Tick();
            ++ticks;
        }
        std::vector<std::string> want = r.Out;
        for (std::string& w : want) {
            // The path is not known until the test runs, so the rows hold %s in its place.
            if (size_t at = w.find("%s"); at != std::string::npos) w.replace(at, 2, path);
        }
        EXPECT_EQ(rec.Out, want);
        EXPECT_EQ(result, r.Result);
        EXPECT_EQ(ticks, r.Ticks);
        if (r.Result == 1) {
            // Holds for the empty file too, where no bytes were there to count.
            EXPECT_EQ(t.Percent(), 100);
        }
    }
}

TEST(AsciiTransfer, PercentRisesWithTheBytesSent)
{
    tlxtest::TempDir dir;
    const std::string path = dir.Path + "/f.txt";
    // Each line is 4 bytes with its line feed, so one tick moves the value by 4 of 16, or 25. The
    // line feeds must be counted, or the last line would end short of 100.
    viewtest::WriteText(path, "aaa\nbbb\nccc\nddd\n");   // 16 bytes
    AsciiTransfer t(WString(path), 13);
    Record rec;
    rec.Attach(t);
    ASSERT_TRUE(t.Open());
    std::vector<int> seen{t.Percent()};
    for (int i = 0; i < 4; ++i) {
        t.Tick();
        seen.push_back(t.Percent());
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 25, 50, 75, 100}));
    AsciiTransfer missing(WString(dir.Path + "/none.txt"), 13);
    EXPECT_FALSE(missing.Open());
    // A transfer that was not opened reports failure at the first tick.
    EXPECT_EQ(missing.Tick(), 0);
}

TEST(AsciiTransfer, FilterOrderFollowsTheLastExtension)
{
    struct Row {
        const char* Ext;
        const char* Texts;
    } rows[] = {
        {".dat", "Data File (*.dat);Text File (*.txt);All Files (*.*);"},
        {".txt", "Text File (*.txt);Data File (*.dat);All Files (*.*);"},
        {"", "Data File (*.dat);Text File (*.txt);All Files (*.*);"},
        {".csv", "CSV File (*.csv);Data File (*.dat);Text File (*.txt);All Files (*.*);"},
        {".TXT", "TXT File (*.TXT);Data File (*.dat);Text File (*.txt);All Files (*.*);"},
    };
    for (const Row& r : rows) {
        WVector<WFileFilter> f;
        AsciiSendFilters(r.Ext, f);
        std::string texts;
        for (const WFileFilter& x : f) texts += x.Text.str() + ";";
        EXPECT_EQ(texts, r.Texts) << r.Ext;
    }
    WVector<WFileFilter> f;
    AsciiSendFilters(".csv", f);
    EXPECT_EQ(f[0].Pattern.str(), "*.csv");
}

// The dialog on a recording connection: a delay of 0 runs at 1 ms, an empty
// file ends with 100 % and result 1, a whole file with result 1.
TEST(AsciiTransfer, DialogRunsTheFileThroughTheConnection)
{
    wlib::testing::App();
    tlxtest::TempDir dir;
    std::vector<std::string> out;
    // The hooks are static and shared with whatever runs later in the process. The replacements
    // refer to the local out, so the old ones must be back before this test returns.
    auto keepLine = DlgAsciiSend::SendLineHook;
    auto keepPiece = DlgAsciiSend::SendPieceHook;
    DlgAsciiSend::SendLineHook = [&](const std::string& l, int t) { out.push_back(l + "#" + std::to_string(t)); };
    DlgAsciiSend::SendPieceHook = [&](const std::string& p) { out.push_back(p); };
    struct Row {
        std::string Content;
        std::vector<std::string> Out;
    } rows[] = {{"", {}}, {"one\r\ntwo\r\n", {"one#10", "two#10"}}};
    for (const Row& r : rows) {
        out.clear();
        const std::string path = dir.Path + "/send.dat";
        viewtest::WriteText(path, r.Content);
        // 10 is the terminator code, seen after the # in the expected lines, and 0 the delay.
        DlgAsciiSend dlg(WString(path), 10, 0);
        EXPECT_EQ(dlg.GetDelay(), 1u);
        wlib::testing::DialogScript script;
        WString caption;
        script.OnDialog("DlgAsciiSend", [&](WDialog& d) { caption = d.GetText(); });
        dlg.Create(nullptr);
        // Read right after Create, which comes back when the dialog has ended.
        EXPECT_EQ(dlg.GetResult(), 1);
        EXPECT_EQ(out, r.Out);
        EXPECT_EQ(dlg.progb_1->GetPosition(), 100);
        // The caption shows the file name without its folder; the blank at the end belongs to it.
        EXPECT_EQ(caption.str(), "FileTransfer: send.dat ");
    }
    // A file that cannot be read ends the dialog with 0 after a box that
    // names it and says why; a FIFO is refused at once, never waited on.
    const std::string fifo = dir.Path + "/pipe.dat";
    // With no writer, a plain blocking open of a FIFO for reading would wait, and the test would
    // hang here instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string Path, Why;
    } refused[] = {{dir.Path + "/missing.dat", "No such file or directory"}, {fifo, "not a regular file"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.Path);
        wlib::testing::DialogScript script;
        script.OnDialog("DlgAsciiSend", [](WDialog&) {});
        script.ExpectBox("Error", WString("Cannot read " + r.Path + "\r\nError: " + r.Why));
        DlgAsciiSend none(WString(r.Path), 10, 5);
        none.Create(nullptr);
        EXPECT_EQ(none.GetResult(), 0);
        // One box per refused file: the failure must not be reported a second time.
        EXPECT_EQ(script.Boxes().size(), 1u);
    }
    DlgAsciiSend::SendLineHook = keepLine;
    DlgAsciiSend::SendPieceHook = keepPiece;
}

}  // namespace
