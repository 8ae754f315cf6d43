// The graph settings: defaults, the ini layout written into an empty file,
// the reading rules for missing and malformed keys, values that the dialogs
// would refuse, and the local set in the terminal's ini file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "testutil.h"
#include "v560term/base/settings.h"
#include "v560term/graphs/graphdata.h"
#include "wlib/window.h"

namespace {
// The folder of the golden files is fixed when the test is built, so the tests can run from any
// working directory.
std::string Golden(const char* name) { return ReadWholeFile(std::string(V560_GRAPHS_TEST_SRC) + "/" + name); }

class GraphIni : public ::testing::Test {
protected:
    TempDir Dir;
    std::string Path() const { return Dir / "graph.ini"; }
    // Replaces the content of graph.ini and returns it parsed. Changes made to the returned object
    // reach the disk only through its Write, and a second Open in the same test overwrites the
    // file of the first.
    std::unique_ptr<IniFile> Open(const std::string& text)
    {
        WriteWholeFile(Path(), text);
        auto f = std::make_unique<IniFile>(Path());
        // This is an EXPECT because the ASSERT macros return without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(f->Read());
        return f;
    }
};

// Replaces the line that starts with key (after a section header) in text.
std::string WithLine(std::string text, const std::string& section, const std::string& oldLine,
                     const std::string& newLine)
{
    // The search starts at the section header because lines such as "YDiv = 10" occur in several
    // sections. The closing bracket keeps [YTGRAPH] from matching [YTGRAPH_2].
    const size_t s = text.find("[" + section + "]\n");
    const size_t p = text.find(oldLine + "\n", s);
    // The old line has to exist in the section or after it: if it is not found, replace throws
    // out_of_range, so a stale test line shows up at once.
    return text.replace(p, oldLine.size(), newLine);
}
}  // namespace

TEST_F(GraphIni, DefaultsFromAFileWithoutGraphSections)
{
    auto f = Open("[Other]\nk=1\n");
    YtGraphData yt;
    XYGraphData xy;
    yt.Load(*f);
    xy.Load(*f);
    // Red is in the lowest byte: 0x00000080 is WRGB(128, 0, 0) and 0x00ff0000 is WRGB(0, 0, 255).
    const WColor colours[] = {0x00800000, 0x00000080, 0x00ff0000, 0x00008000, 0x00800080, 0x00000000};
    for (uint32_t i = 0; i < MaxYtGraphs; ++i) {
        EXPECT_FALSE(yt.Desc[i]->IsDefined());
        EXPECT_FALSE(yt.Desc[i]->Visible);
        EXPECT_EQ(yt.Desc[i]->Color, colours[i]) << i;
    }
    EXPECT_EQ(yt.CycleTime, 0.1);
    EXPECT_EQ(yt.TimePerSep, 1.0);
    EXPECT_EQ(yt.TimePerPage, 10.0);
    EXPECT_EQ(yt.TimeTotal, 100.0);
    EXPECT_FALSE(yt.Trigger->Enabled);
    // The curves are numbered from 0 to 5, so -1 stands for no curve chosen.
    EXPECT_EQ(yt.Trigger->ChannelId, -1);
    EXPECT_EQ(xy.XYBufSize[0], 500);
    EXPECT_EQ(xy.Desc[0]->Color, WColor(0x00800000));
}

TEST_F(GraphIni, SaveIntoAnEmptyFileGivesTheGoldenLayout)
{
    // The flag yt picks the class that is saved, so both golden files go through the same steps.
    struct Case { const char* golden; bool yt; } cases[] = {{"golden_yt_defaults.ini", true}, {"golden_xy_defaults.ini", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        auto f = Open("");
        if (c.yt) YtGraphData().Save(*f);
        else XYGraphData().Save(*f);
        ASSERT_TRUE(f->Write());
        EXPECT_EQ(ReadWholeFile(Path()), Golden(c.golden));
        // Saving again replaces the lines in place.
        auto g = Open(ReadWholeFile(Path()));
        // The saved text was read before Open rewrote the file, so g starts from the finished
        // layout. A Save that appended its keys would make the file differ from the golden one.
        if (c.yt) YtGraphData().Save(*g);
        else XYGraphData().Save(*g);
        ASSERT_TRUE(g->Write());
        EXPECT_EQ(ReadWholeFile(Path()), Golden(c.golden));
    }
}

TEST_F(GraphIni, ChangedValuesAreWrittenInPlaceAndReadBack)
{
    // The expected file is the golden text with single lines exchanged. Each exchange has its
    // counterpart among the assignments below, and a new one needs both.
    std::string want = Golden("golden_yt_defaults.ini");
    want = WithLine(want, "YTGRAPH", "CycleTime = 1.00000000E-01", "CycleTime = 2.50000000E-03");
    want = WithLine(want, "YTGRAPH_2", "Title = \"\"", "Title = \"Speed\"");
    want = WithLine(want, "YTGRAPH_2", "Color = 00ff0000", "Color = 000000ff");
    want = WithLine(want, "YTGRAPH_2", "Visible = false", "Visible = true");
    want = WithLine(want, "YTGRAPH_2", "YMin = 0.00000000E+00", "YMin = -1.25000000E+02");
    want = WithLine(want, "YTGRAPH_2", "YDiv = 10", "YDiv = 4");
    want = WithLine(want, "YTGRAPH_2", "YData = \"\"", "YData = \"v_speed\"");
    want = WithLine(want, "YTTRIGGER", "Enabled = false", "Enabled = true");
    want = WithLine(want, "YTTRIGGER", "ChannelId = -1", "ChannelId = 2");
    want = WithLine(want, "YTTRIGGER", "Slope = 0", "Slope = 1");
    want = WithLine(want, "YTTRIGGER", "Delay = 0.00000000E+00", "Delay = -5.00000000E-01");

    auto f = Open(Golden("golden_yt_defaults.ini"));
    // The object is not loaded from f. Its defaults equal the golden values, so lines without a
    // changed field must come out as they were.
    YtGraphData yt;
    yt.CycleTime = 0.0025;
    auto& d = *yt.Desc[2];
    d.Title = "Speed";
    d.Color = WRGB(255, 0, 0);
    d.Visible = true;
    d.YMin = -125;
    d.YDiv = 4;
    d.YData = "v_speed";
    yt.Trigger->Enabled = true;
    yt.Trigger->ChannelId = 2;
    yt.Trigger->Slope = 1;
    yt.Trigger->Delay = -0.5;
    yt.Save(*f);
    ASSERT_TRUE(f->Write());
    EXPECT_EQ(ReadWholeFile(Path()), want);

    YtGraphData back;
    // The file object is a temporary that ends with this statement, so the checks below see what
    // Load has copied.
    back.Load(*Open(want));
    // Exact comparison works: 2.50000000E-03 reads back as the same double as 0.0025, and -125 and
    // -0.5 are exact in binary.
    EXPECT_EQ(back.CycleTime, 0.0025);
    EXPECT_EQ(back.Desc[2]->Title, "Speed");
    EXPECT_EQ(back.Desc[2]->Color, WRGB(255, 0, 0));
    EXPECT_TRUE(back.Desc[2]->Visible);
    EXPECT_EQ(back.Desc[2]->YMin, -125.0);
    EXPECT_EQ(back.Desc[2]->YDiv, 4);
    EXPECT_EQ(back.Desc[2]->YData, "v_speed");
    EXPECT_TRUE(back.Trigger->Enabled);
    EXPECT_EQ(back.Trigger->ChannelId, 2);
    EXPECT_EQ(back.Trigger->Slope, 1);
    EXPECT_EQ(back.Trigger->Delay, -0.5);
}

TEST_F(GraphIni, MalformedKeysLeaveTheFieldAsItWas)
{
    // A text without quotes, an unknown word for a flag and a word in place of a number each count
    // as malformed. "yes" is accepted for true.
    auto f = Open("[YTGRAPH_0]\nTitle = Bare\nVisible = maybe\nYDesc = \"axis\"\nYMax = lots\nYData = \" \"\n"
                  "[YTGRAPH_1]\nColor = 000000ff\nVisible = yes\n"
                  "[XYGRAPH_0]\nXData = \"x\"\n");
    YtGraphData yt;
    // Title and Visible are preset to values other than their defaults; otherwise a reset to the
    // default could not be told from a field left alone.
    yt.Desc[0]->Title = "kept";
    yt.Desc[0]->Visible = true;
    yt.Load(*f);
    EXPECT_EQ(yt.Desc[0]->Title, "kept");
    EXPECT_TRUE(yt.Desc[0]->Visible);
    EXPECT_EQ(yt.Desc[0]->YDesc, "axis");
    EXPECT_EQ(yt.Desc[0]->YMax, 1.0);
    EXPECT_EQ(yt.Desc[0]->Color, WColor(0x00800000));   // "Color" missing
    EXPECT_TRUE(yt.Desc[0]->IsDefined());                // a data point of one blank
    EXPECT_EQ(yt.Desc[1]->Color, WRGB(255, 0, 0));
    EXPECT_TRUE(yt.Desc[1]->Visible);
    XYGraphData xy;
    xy.Load(*f);
    EXPECT_EQ(xy.Desc[0]->XData, "x");
    // A diagram needs both data points, and here YData is missing.
    EXPECT_FALSE(xy.Desc[0]->IsDefined());
}

TEST_F(GraphIni, ValuesTheDialogsRefuseTakeTheirDefaults)
{
    auto f = Open("[YTGRAPH]\nCycleTime = 0\nTimePerSep = -1\nTimePerPage = 1e9\nTimeTotal = nan\n"
                  "[YTGRAPH_0]\nYMin = 5\nYMax = 5\nYDiv = 2000000000\n"
                  "[YTGRAPH_1]\nYMin = 3\nYMax = -3\nYDiv = 0\n"
                  "[YTGRAPH_2]\nYMin = -2e12\nYMax = 1e12\nYDiv = 99999999999\n"
                  "[YTGRAPH_3]\nYMin = -1e12\nYMax = 2\nYDiv = 20\n"
                  "[YTTRIGGER]\nChannelId = 6\nSlope = 2\nLevel = 1e31\nDelay = -600.5\nRecTime = 150\n"
                  "[XYGRAPH]\nXYBufSize_0 = 9\n"
                  "[XYGRAPH_0]\nXMin = 1\nXMax = 0\nXDiv = 21\nYMin = -1\nYMax = 1\nYDiv = 1\n");
    YtGraphData yt;
    yt.Load(*f);
    EXPECT_EQ(yt.CycleTime, 0.1);
    EXPECT_EQ(yt.TimePerSep, 1.0);
    EXPECT_EQ(yt.TimePerPage, 10.0);
    // The trigger's RecTime of 150 is measured against this corrected 100 and not against the nan
    // in the file, so the total time has to be settled before the trigger is checked.
    EXPECT_EQ(yt.TimeTotal, 100.0);
    // Equal or reversed limits reset both ends to 0 and 1. In section 2 the -2e12 is out of range
    // and becomes 0, while 1e12 lies on the limit and stays, which gives 0 to 1e12. Section 3
    // shows that -1e12 and 20 divisions are still accepted.
    struct Axis { double lo, hi; int div; } want[] = {{0, 1, 10}, {0, 1, 10}, {0, 1e12, 10}, {-1e12, 2, 20}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(yt.Desc[i]->YMin, want[i].lo);
        EXPECT_EQ(yt.Desc[i]->YMax, want[i].hi);
        EXPECT_EQ(yt.Desc[i]->YDiv, want[i].div);
    }
    // 6 is one past the last curve; the limit test further down accepts 5.
    EXPECT_EQ(yt.Trigger->ChannelId, -1);
    EXPECT_EQ(yt.Trigger->Slope, 0);
    EXPECT_EQ(yt.Trigger->Level, 0.0);
    EXPECT_EQ(yt.Trigger->Delay, 0.0);
    EXPECT_EQ(yt.Trigger->RecTime, 0.0);   // beyond the total time of 100 s

    XYGraphData xy;
    xy.Load(*f);
    EXPECT_EQ(xy.XYBufSize[0], 500);
    // The limits 1 and 0 are reversed, so both return to their defaults. The y axis of the same
    // diagram is valid and is kept, so the axes are judged separately.
    EXPECT_EQ(xy.Desc[0]->XMin, 0.0);
    EXPECT_EQ(xy.Desc[0]->XMax, 1.0);
    EXPECT_EQ(xy.Desc[0]->XDiv, 10);
    EXPECT_EQ(xy.Desc[0]->YMin, -1.0);
    EXPECT_EQ(xy.Desc[0]->YDiv, 1);

    // RecTime = 6000 passes here because TimeTotal is raised to 6000 in the same file; against the
    // earlier 100 it would be refused.
    auto g = Open("[YTGRAPH]\nCycleTime = 0.001\nTimeTotal = 6000\n[YTTRIGGER]\nChannelId = 5\nSlope = 1\n"
                  "Level = -1e30\nDelay = 600\nRecTime = 6000\n");
    yt.Load(*g);   // the limits themselves are accepted
    EXPECT_EQ(yt.CycleTime, 0.001);
    EXPECT_EQ(yt.TimeTotal, 6000.0);
    EXPECT_EQ(yt.Trigger->ChannelId, 5);
    EXPECT_EQ(yt.Trigger->Slope, 1);
    EXPECT_EQ(yt.Trigger->Level, -1e30);
    EXPECT_EQ(yt.Trigger->Delay, 600.0);
    EXPECT_EQ(yt.Trigger->RecTime, 6000.0);
}

TEST(GraphDescCopy, AssignmentKeepsVisibleCopyTakesIt)
{
    YtGraphDesc a(3);
    a.Title = "t";
    a.Visible = true;
    a.YData = "d";
    YtGraphDesc copy(a);
    EXPECT_TRUE(copy.Visible);
    // A descriptor built with 4 is dark red by default. It is blue after the assignment, so the
    // colour is carried over while Visible stays with the target.
    YtGraphDesc b(4);
    b = a;
    EXPECT_FALSE(b.Visible);
    EXPECT_EQ(b.Title, "t");
    EXPECT_EQ(b.Color, WRGB(0, 0, 255));
    XYGraphDesc x, y;
    x.Visible = true;
    y.XData = "q";
    // The source is not visible and the target is, the reverse of the case above, so the flag is
    // kept in both directions.
    x = y;
    EXPECT_TRUE(x.Visible);
    EXPECT_EQ(x.XData, "q");
}

class GraphLocal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The ini path is state shared by the whole program. Folder and path have to point into
        // the temporary folder before IniInit runs.
        IniResetForProgramFolder(WString(Dir.Path() + "/"));
        IniSetPath(WString(Dir / "v560term.ini"));
        ASSERT_TRUE(IniInit());
    }
    // Undone while Dir still exists, as TearDown runs before the members are destroyed; later
    // tests then do not inherit this test's folder.
    void TearDown() override { IniResetForProgramFolder(""); }
    TempDir Dir;
};

TEST_F(GraphLocal, SetDescWritesOnlyItsSectionAndKeepsVisible)
{
    // Written after IniInit, yet [Link] is in the expected result: SetDesc merges its section into
    // what is on disk at the time.
    WriteWholeFile(Dir / "v560term.ini", "[Link]\nHost = \"x\"\n");
    YtGraphData yt;
    yt.Desc[1]->Visible = true;
    YtGraphDesc d(7);
    d.Title = "Temp";
    d.YData = "t1";
    // The descriptor d is not visible, but slot 1 is. SetDesc takes the other fields, keeps the
    // slot's flag and writes that flag to the file.
    yt.SetDesc(1, d);
    EXPECT_TRUE(yt.Desc[1]->Visible);
    EXPECT_EQ(yt.Desc[1]->Title, "Temp");
    EXPECT_EQ(ReadWholeFile(Dir / "v560term.ini"),
              "[Link]\nHost = \"x\"\n\n[YTGRAPH_1]\nTitle = \"Temp\"\nColor = 00000000\nVisible = true\n"
              "YDesc = \"\"\nYMin = 0.00000000E+00\nYMax = 1.00000000E+00\nYDiv = 10\nYData = \"t1\"\n");

    yt.TimeTotal = 50;
    yt.SaveLocal();
    YtGraphData back;
    back.LoadLocal();
    EXPECT_EQ(back.TimeTotal, 50.0);
    EXPECT_EQ(back.Desc[1]->YData, "t1");

    // The x-y set has sections of its own, so it can go into the ini file that already holds the
    // y-t set.
    XYGraphData xy;
    xy.XYBufSize[0] = 1000;
    xy.SaveLocal();
    XYGraphData xyBack;
    xyBack.LoadLocal();
    EXPECT_EQ(xyBack.XYBufSize[0], 1000);
}

namespace {
void SaveSeventhCurve()
{
    YtGraphData yt;
    // No file is needed at this path, because the index check ends the program first.
    IniFile f("/nonexistent/x.ini");
    // Valid indexes are 0 to 5, so 6 is the first one refused.
    yt.SaveDesc(f, 6);
}
void SetSecondDiagram()
{
    XYGraphData xy;
    xy.SetDesc(1, XYGraphDesc());
}
}  // namespace

TEST(GraphDataDeath, IndexChecks)
{
    // EXPECT_EXIT runs the call in a child process, so the test program survives the failed check.
    // The pattern is matched against the child's error output and asks for the condition and the
    // source file.
    EXPECT_EXIT(SaveSeventhCurve(), ::testing::ExitedWithCode(255), "Check failed: Idx < MaxYtGraphs.*graphdata");
    EXPECT_EXIT(SetSecondDiagram(), ::testing::ExitedWithCode(255), "Check failed: Idx < MaxXYGraphs.*graphdata");
}
