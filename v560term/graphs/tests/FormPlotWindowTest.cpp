// The x-y plot window as a whole: the intake of the pairs left over by the
// y-t window, the diagram's row and scale popup, the repaint test, the label
// formats, the buffer sizes, a paint probed on screen, and the export lines.
#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "framedwindow.h"
#include "testutil.h"
#include "v560term/base/settings.h"
#include "v560term/graphs/DlgGraphDef.h"
#include "v560term/graphs/DlgXYGraphSettings.h"
#include "v560term/graphs/FormPlotWindow.h"
#include "wlib/clipboard.h"
#include "wlib/testing.h"

using wlib::testing::DialogScript;

namespace {
// The graph tab as the window sees it, without a link.
class TabStandIn : public GraphWindowHost {
public:
    // The folder path is kept as given, and GetTempFolder adds the closing slash when the window
    // asks for it.
    explicit TabStandIn(std::string temp) : Temp(std::move(temp)) {}
    bool IsLinkConnected() override { return false; }
    bool SendGraphStop() override { return true; }
    // The count lets the definition test prove that one confirmed edit asks the host for the data
    // once.
    void SendGraphRequest() override { ++Requests; }
    WString GetTempFolder() override { return WString(Temp + "/"); }
    void LinkCut() override {}
    // Both transfers give the same fixed result, and GetErrorText gives one text whatever number
    // it is handed, so no test can depend on a particular link error.
    int ReadFile(const WString&, const WString&) override { return 5; }
    int WriteFile(const WString&, const WString&) override { return 5; }
    uint32_t GetReplyError() override { return 0; }
    WString GetErrorText(int) override { return "link error"; }
    std::string Temp;
    int Requests = 0;
};

// Both data points are set, which is what makes the diagram defined. The section stands last and
// ends with a line break, so a test can append further keys of [XYGRAPH_0], such as XMax or Color,
// directly to this text.
const char* const Defined = "[XYGRAPH_0]\nXData = \"px\"\nYData = \"py\"\nVisible = true\n";

class PlotWindow : public FramedWindow<FormPlotWindow> {
protected:
    PlotWindow() : FramedWindow("Plot host") {}
    void Open(const std::string& ini) { FramedWindow::Open(ini, &Tab); }
    // Reads the buffer back as texts and not as numbers, so a comparison sees the fields as they
    // were delivered, also those such as a;b that are no numbers.
    std::vector<std::pair<std::string, std::string>> Pairs()
    {
        std::vector<std::pair<std::string, std::string>> out;
        XYBuffer* b = W->GetBuffer(0);
        for (uint32_t j = 0; j < b->GetCount(); ++j) {
            WString x, y;
            b->GetTexts(j, x, y);
            out.emplace_back(x.str(), y.str());
        }
        return out;
    }
    // Dir comes from the base fixture and is therefore constructed before this member, so its path
    // can be used here.
    TabStandIn Tab{Dir.Path()};
};
using PairList = std::vector<std::pair<std::string, std::string>>;
}  // namespace

TEST_F(PlotWindow, TakesOnePairOfTheLeftOverFields)
{
    Open(Defined);
    EXPECT_EQ(W->GetGraphRequest(), "px;py;");
    // One field gives no pair, and of four fields the first two are taken. An empty field is
    // skipped, so "3;;4;" gives (3, 4). Quotes of either kind protect a semicolon inside a field
    // and are removed from the stored text.
    struct Case {
        const char* line;
        PairList pairs;
        uint32_t lines;
    } cases[] = {
        {"1.5;2.5;", {{"1.5", "2.5"}}, 1},
        {"1.5;", {}, 0},
        {"1;2;3;4;", {{"1", "2"}}, 1},
        {"3;;4;", {{"3", "4"}}, 1},   // (1, 2) again would be dropped as unchanged
        {"", {}, 0},
        {"\"a;b\";'2';", {{"a;b", "2"}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // One window serves all cases, so the pairs and the line count have to go back to zero
        // before the next line is judged.
        W->Clear();
        // The returned text is empty even for "1;2;3;4;": the two surplus fields are not handed
        // on.
        EXPECT_EQ(W->AddDataLine(c.line), "");
        EXPECT_EQ(Pairs(), c.pairs);
        EXPECT_EQ(W->GetLinesReceived(), c.lines);
    }
    // A pair equal to the newest is dropped by the buffer but counts as delivered.
    W->Clear();
    W->AddDataLine("1;2;");
    W->AddDataLine("1;2;");
    EXPECT_EQ(W->GetBuffer(0)->GetCount(), 1u);
    EXPECT_EQ(W->GetLinesReceived(), 2u);
}

TEST_F(PlotWindow, RowAndPopupOfAnUndefinedAndAnUntitledDiagram)
{
    Open("");
    EXPECT_EQ(W->textb[0]->GetText(), "Not defined");
    // A diagram without data points can be neither shown nor switched on, so its box is both
    // unchecked and disabled.
    EXPECT_FALSE(W->checkbox[0]->GetChecked());
    EXPECT_FALSE(W->checkbox[0]->GetEnabled());
    // The window has six rows but there is one x-y diagram, so rows 1 to 5 stay hidden.
    for (int r = 1; r < 6; ++r) EXPECT_FALSE(W->textb[r]->GetVisible());
    EXPECT_TRUE(W->optb_SLocal->GetChecked());
    EXPECT_FALSE(W->optb_SRemote->GetChecked());
    EXPECT_EQ(W->GetGraphRequest(), "");
    // A complete pair that arrives while no diagram is defined is neither stored nor counted as
    // received.
    W->AddDataLine("1;2;");
    EXPECT_EQ(W->GetBuffer(0)->GetCount(), 0u);
    EXPECT_EQ(W->GetLinesReceived(), 0u);

    WPopupMenu menu;
    W->BuildScalePopup(menu);
    DialogScript script;
    std::vector<wlib::PopupItem> seen;
    // The items are copied out because the checks look at them after TrackAt has returned.
    wlib::SetPopupMenuHook([&](const WVector<wlib::PopupItem>& items) {
        seen.assign(items.begin(), items.end());
        return 0;
    });
    menu.TrackAt(nullptr, 0, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Text, "Scale: Not defined");
    EXPECT_FALSE(seen[0].Enabled);

    // The fields are written past the window, so the row keeps its old text until UpdateRows is
    // called.
    W->GetActiveData()->Desc[0]->XData = "a";
    W->GetActiveData()->Desc[0]->YData = "b";
    W->UpdateRows();
    EXPECT_EQ(W->textb[0]->GetText(), "No title");
    EXPECT_TRUE(W->checkbox[0]->GetEnabled());
    W->BuildScalePopup(menu);
    menu.TrackAt(nullptr, 0, 0);
    // The same menu object was filled a second time and still has one item, so BuildScalePopup
    // replaces the earlier content instead of adding to it.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Text, "Scale: No title");
    EXPECT_TRUE(seen[0].Enabled);
    // The hook refers to the local vector seen, so it has to be removed before the test returns; a
    // later popup would otherwise write to a vector that is gone.
    wlib::SetPopupMenuHook(nullptr);
}

TEST_F(PlotWindow, RepaintsOnlyAfterALineDeliveredAPair)
{
    Open(Defined);
    EXPECT_FALSE(W->RepaintTick());
    W->AddDataLine("1.5;");   // too few fields: nothing delivered
    EXPECT_FALSE(W->RepaintTick());
    W->AddDataLine("1;2;");
    EXPECT_TRUE(W->RepaintTick());
    // The tick before has marked the delivered line as painted, so a second tick without new data
    // asks for nothing.
    EXPECT_FALSE(W->RepaintTick());
    W->AddDataLine("1;2;");   // dropped as unchanged, still delivered
    EXPECT_TRUE(W->RepaintTick());
    W->Clear();
    // Clear takes the painted count back to 0 together with the received one. The two agree again,
    // and no repaint is due until the next pair.
    EXPECT_EQ(W->GetLinesPainted(), 0u);
    EXPECT_FALSE(W->RepaintTick());
    W->AddDataLine("3;4;");
    EXPECT_TRUE(W->RepaintTick());
}

TEST_F(PlotWindow, LabelFormatsAndScaleSizesFollowTheScaleDiagram)
{
    // The large x limit and the small y limits both call for the exponent format, so each axis is
    // tested from its own side.
    Open(std::string(Defined) + "XMax = 5000\nYMin = 0.0001\nYMax = 0.0005\n");
    EXPECT_EQ(W->GetXFormat(), "%4.2E");
    EXPECT_EQ(W->GetYFormat(), "%4.2E");
    int bx = 0, by = 0;
    // The font is measured here as well, so the expected sizes hold for whatever font the system
    // supplies.
    wlib::GetBaseUnits("8.MS Sans Serif", bx, by);
    EXPECT_EQ(W->GetXScaleHeight(), 2 * by);
    // YMax = 0.0005 printed with %4.2E is 5.00E-04, so the width is 8 characters and one spare, 9
    // * bx, plus 25 pixels.
    EXPECT_EQ(W->GetYScaleWidth(), bx * (8 + 1) + 25);   // "5.00E-04" has 8 characters
    W->GetActiveData()->Desc[0]->XMax = 1;
    W->GetActiveData()->Desc[0]->YMin = 0;
    W->GetActiveData()->Desc[0]->YMax = 1;
    // The limits were changed directly in the data; Layout works out the formats and the scale
    // sizes anew from them.
    W->Layout();
    EXPECT_EQ(W->GetXFormat(), "%6.2f");
    EXPECT_EQ(W->GetYScaleWidth(), bx * (6 + 1) + 25);   // "  1.00"
}

TEST_F(PlotWindow, BufferSizesRebuildOnlyWhenChanged)
{
    Open(Defined);
    // The ini text names no buffer size, so the default of 500 applies.
    EXPECT_EQ(W->GetBuffer(0)->GetSize(), 500u);
    W->AddDataLine("1;2;");
    W->ApplySettings(false);   // same size: the pairs stay
    EXPECT_EQ(W->GetBuffer(0)->GetCount(), 1u);
    {
        DialogScript script;
        // The handler has to be registered before EditBufferSizes is called, because it runs
        // inside that dialog's modal loop.
        script.OnDialog("DlgXYGraphSettings", [](WDialog& d) {
            auto& x = static_cast<DlgXYGraphSettings&>(d);
            x.numedit_BufSize[0]->SetText("10");
            x.cb_OK->Click();
        });
        W->EditBufferSizes();
    }
    EXPECT_EQ(W->GetBuffer(0)->GetSize(), 10u);
    // A new size means a new buffer, and the pair stored before is not carried over.
    EXPECT_EQ(W->GetBuffer(0)->GetCount(), 0u);
    EXPECT_NE(ReadWholeFile(Dir / "v560term.ini").find("XYBufSize_0 = 10"), std::string::npos);
    // The x values 0 to 14 differ, so no pair is dropped as unchanged; 15 pairs go in and the
    // count stops at the size of 10.
    for (int i = 0; i < 15; ++i) W->AddDataLine(WString::Sprintf("%d;0;", i));
    EXPECT_EQ(W->GetBuffer(0)->GetCount(), 10u);

    // A size beyond the range set by hand is bounded, not allocated.
    W->GetActiveData()->XYBufSize[0] = 2000000000;
    W->ApplySettings(false);
    EXPECT_EQ(W->GetBuffer(0)->GetSize(), 10000u);
}

TEST_F(PlotWindow, PaintsThePolylineOnScreenAndCopiesIt)
{
    // The colour is written with red in the lowest byte, so 000000ff is the WRGB(255, 0, 0) looked
    // for below.
    Open(std::string(Defined) + "Color = 000000ff\n");
    W->AddDataLine("0.1;0.1;");
    // With both axes at their default range of 0 to 1, the line from (0.1, 0.1) to (0.9, 0.9)
    // passes through the middle of the plot.
    W->AddDataLine("0.9;0.9;");
    W->RepaintTick();
    // The messages have to be processed so that the paint is on the screen before it is grabbed.
    wlib::testing::Pump(50);
    const WRect f = W->frame_plot->GetRectangle();
    auto img = wlib::testing::Grab(*W->frame_plot);
    const WRect pr = W->GetPlotRect();
    ASSERT_GT(pr.w, 100);
    // The diagonal through the middle of the plot, in the diagram's colour.
    const int mx = int(0.5 * pr.w), my = int((1 - 0.5) * pr.h);
    // Rounding may move the line by a pixel, so the nine pixels around the middle are probed and
    // one hit is enough.
    int red = 0;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            red += img.Pixel(mx + dx, my + dy) == WRGB(255, 0, 0);
    EXPECT_GT(red, 0);

    // With false the picture has the size of the plot frame, with true the width of the whole
    // client area.
    ASSERT_TRUE(W->CopyToClipboard(false));
    int cw = 0, ch = 0;
    ASSERT_TRUE(wlib::GetClipboardBitmapSize(cw, ch));
    EXPECT_EQ(cw, f.w);
    EXPECT_EQ(ch, f.h);
    ASSERT_TRUE(W->CopyToClipboard(true));
    ASSERT_TRUE(wlib::GetClipboardBitmapSize(cw, ch));
    EXPECT_EQ(cw, W->GetClientRectangle().w);
}

TEST_F(PlotWindow, ExportLines)
{
    Open(Defined);
    const std::string path = Dir / "out.dat";
    ASSERT_TRUE(W->Export(WString(path)));
    EXPECT_EQ(ReadWholeFile(path), "0,,,\r\n");   // empty buffers: one line all the same
    for (const char* s : {"1.5;2.5;", "abc;3;", "4;5;"}) W->AddDataLine(s);
    ASSERT_TRUE(W->Export(WString(path)));
    // A line holds the index, both texts and a closing comma. "abc" shows that the text is
    // exported as it was received, without a conversion to a number.
    EXPECT_EQ(ReadWholeFile(path), "0,1.5,2.5,\r\n1,abc,3,\r\n2,4,5,\r\n");
    // Replaced through a temporary file: nothing else is left in the folder.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
        entries += e.path().filename() != "v560term.ini";
    EXPECT_EQ(entries, 1);

    // The box names the file and the reason: a folder that is not there, a
    // full disk.
    DialogScript script;
    const std::string bad = Dir / "missing/out.dat", full = Dir / "full.dat";
    // On Linux /dev/full can be opened but refuses every write with error 28, so this export fails
    // at writing, while the missing folder fails at opening with error 2.
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    script.ExpectBox("Error", WString("Cannot open: " + bad + "\r\nError: No such file or directory (2)"));
    script.ExpectBox("Error", WString("Cannot write: " + full + "\r\nError: No space left on device (28)"));
    EXPECT_FALSE(W->Export(WString(bad)));
    EXPECT_FALSE(W->Export(WString(full)));
}

TEST_F(PlotWindow, DefinitionIsStoredLocallyAndRequestedAgain)
{
    Open("");
    DialogScript script;
    // The handler plays the user inside the modal loop of DefineDiagram, so all results can be
    // checked as soon as that call returns.
    script.OnDialog("DlgGraphDef", [](WDialog& d) {
        auto& g = static_cast<DlgGraphDef&>(d);
        g.textb_Title->SetText("Orbit");
        g.textb_XData->SetText("ox");
        g.textb_YData->SetText("oy");
        g.cb_Ok->Click();
    });
    W->DefineDiagram(0);
    EXPECT_EQ(W->textb[0]->GetText(), "Orbit");
    EXPECT_EQ(W->GetGraphRequest(), "ox;oy;");
    EXPECT_EQ(Tab.Requests, 1);
    const std::string ini = ReadWholeFile(Dir / "v560term.ini");
    EXPECT_NE(ini.find("XData = \"ox\""), std::string::npos);
}
