// The I/O test dialog, offscreen, over a fake link.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "fakes.h"
#include "testkit/TempDir.h"
#include "v560term/base/help.h"
#include "v560term/calib/DLGTestIO.h"
#include "wlib/testing.h"

using namespace wlib::testing;

namespace {

// Pumps until pred holds: ends as soon as it does; the bound only keeps a
// fault from hanging the run, wide for a busy machine.
bool PumpUntil(const std::function<bool()>& pred, int ms = 30000)
{
    for (int t = 0; t < ms; t += 10) {
        if (pred()) return true;
        Pump(10);
    }
    return pred();
}

IOTestData::NameList Names(const char* prefix, int n)
{
    IOTestData::NameList l;
    for (int i = 1; i <= n; ++i) l.push_back(WString(prefix) + std::to_string(i));
    return l;
}

class TestIO : public ::testing::Test {
protected:
    IOTestData::NameList AI, AO, DI, DO;
    FakeLink Link;
    FakeConfig Cfg;
    IOTestData D;
    DialogScript Script;

    void SetUp() override
    {
        App();
        SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
    }
    void Ports(int ai, int ao, int di, int dout)
    {
        AI = Names("AI", ai);
        AO = Names("AO", ao);
        DI = Names("DI", di);
        DO = Names("DO", dout);
        for (auto* l : {&AI, &AO})
            for (auto& n : *l) Cfg.Ports[n] = {1, 0};
        D.SetLink(&Link);
        D.SetCfgTab(&Cfg);
        D.SetAnalogInputs(&AI);
        D.SetAnalogOutputs(&AO);
        D.SetDigitalInputs(&DI);
        D.SetDigitalOutputs(&DO);
    }
    // Runs the dialog; fn drives it; a dialog still open is closed with OK.
    int Run(const std::function<void(DLGTestIO&)>& fn)
    {
        DLGTestIO dlg;
        // For this run only: fn and the dialog end with it.
        auto handler = Script.Handle("DLGTestIO", [&](WDialog&) {
            fn(dlg);
            if (dlg.GetVisible()) {
                Link.HoldReads = false;
                ClickOK(dlg);
                PumpUntil([&] { return !dlg.GetVisible(); });
            }
        });
        EXPECT_TRUE(dlg.Create(nullptr, &D));
        EXPECT_FALSE(dlg.IsPolling());
        return dlg.GetResult();
    }
    static void ClickOK(DLGTestIO& d) { dynamic_cast<WCommandButton*>(d.FindControl("cb_OK"))->Click(); }
    static int RowY(WGrid* g, int row) { return g->GetRowHeight() * row + g->GetRowHeight() / 2; }
};

}  // namespace

TEST_F(TestIO, WithoutInputsNothingPolls)
{
    Ports(0, 1, 0, 1);
    int result = Run([&](DLGTestIO& d) {
        EXPECT_FALSE(d.IsPolling());
        ClickOK(d);
        EXPECT_FALSE(d.GetVisible());
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Link.CountOf("GetAI") + Link.CountOf("GetDI"), 0);
}

TEST_F(TestIO, OnlyVisibleRowsAreRead)
{
    Ports(9, 2, 4, 4);
    for (int i = 1; i <= 9; ++i) Link.SetAnalog("AI" + std::to_string(i), 0.25 * i);
    Link.SetDigital("DI2", 1);
    // Notices per row: a steady digital input is drawn once, an analog input
    // after every read. The counts outlive the dialog, whose grids may still
    // deliver notices while it closes, and the reads wait until the counting
    // has begun, so that the first notices are not missed on a slow machine.
    std::map<int64_t, int> diNotices, aiNotices;
    Link.HoldReads = true;
    Run([&](DLGTestIO& d) {
        WGrid* ai = d.GetGrid(DLGTestIO::AnalogIn);
        WGrid* di = d.GetGrid(DLGTestIO::DigitalIn);
        di->UserEvent.Bind([&](WObject*, WUserEventData* e) { ++diNotices[e->Param]; return false; }, this);
        ai->UserEvent.Bind([&](WObject*, WUserEventData* e) { ++aiNotices[e->Param]; return false; }, this);
        Link.HoldReads = false;
        EXPECT_TRUE(ai->HasVerticalScrollBar());
        EXPECT_FALSE(di->HasVerticalScrollBar());
        EXPECT_EQ(ai->GetVisibleRowCount(), 8);
        EXPECT_EQ(ai->GetRowLabel(8), "AI9");
        EXPECT_EQ(ai->GetColumnWidth(1), 0);
        // Three rounds read, and their notices delivered (they travel as posted events);
        // then a while longer, in which a steady input must not be drawn again.
        ASSERT_TRUE(PumpUntil([&] {
            return Link.CountOf("GetAI", "AI8") >= 3 && Link.CountOf("GetDI", "DI4") >= 3 && diNotices[1] >= 1 &&
                   aiNotices[0] >= 2;
        }));
        Pump(100);
        EXPECT_EQ(diNotices[1], 1);
        EXPECT_EQ(diNotices[0], 0);
        EXPECT_GE(aiNotices[0], 2);
        EXPECT_EQ(Link.CountOf("GetAI", "AI9"), 0);
        EXPECT_EQ(ai->GetCellText(0, 0), "0.250000");
        EXPECT_EQ(ai->GetCellText(7, 0), "2.000000");
        EXPECT_EQ(ai->GetCellText(8, 0), "");
        EXPECT_EQ(di->GetCellText(1, 0), "TRUE");
        // Clicks into the inputs leave their cell cursor in the hidden column.
        DoubleClick(*ai, 10, RowY(ai, 2));
        EXPECT_EQ(ai->GetCurrentRow(), 0);
        EXPECT_EQ(ai->GetCurrentColumn(), 1);
        EXPECT_EQ(di->GetCellText(0, 0), "FALSE");
        EXPECT_EQ(d.GetGrid(DLGTestIO::DigitalOut)->GetCellText(3, 0), "FALSE");
        EXPECT_EQ(d.GetGrid(DLGTestIO::AnalogOut)->GetCellText(1, 0), "0.000000");
    });
    EXPECT_EQ(Link.CountOf("SetAO") + Link.CountOf("SetDO"), 0);   // opening writes nothing
}

// Scrolling the analog inputs moves the polling to the rows then on view.
TEST_F(TestIO, ScrolledAwayRowsAreNotRead)
{
    Ports(20, 0, 0, 0);
    testkit::TempDir manual("testio-help");
    manual.Write("v560hlpe/index.html", "");
    SetHelpBaseFolder(manual.Path() + "/");
    Run([&](DLGTestIO& d) {
        WGrid* ai = d.GetGrid(DLGTestIO::AnalogIn);
        ASSERT_TRUE(PumpUntil([&] { return Link.CountOf("GetAI", "AI8") >= 1; }));
        ai->SetFirstVisibleRow(12);
        int top = ai->GetFirstVisibleRow(), shown = ai->GetVisibleRowCount();
        ASSERT_GE(top, 8);
        ASSERT_EQ(shown, 8);
        // A read under way may still be of the rows before: the calls are
        // looked at from the first read of a row now on view.
        ASSERT_TRUE(PumpUntil([&] { return Link.CountOf("GetAI", "AI" + std::to_string(top + 1)) >= 1; }));
        Link.ClearCalls();
        std::string last = "AI" + std::to_string(top + shown);
        ASSERT_TRUE(PumpUntil([&] { return Link.CountOf("GetAI", last) >= 2; }));
        for (auto& c : Link.Calls()) {
            int n = std::atoi(c.Port.c_str() + 2);
            EXPECT_TRUE(n > top && n <= top + shown) << c.Port.c_str();
        }
        // Help shows the test's topic.
        dynamic_cast<WCommandButton*>(d.FindControl("cb_Help"))->Click();
    });
    SetHelpBaseFolder("");
    ASSERT_EQ(Script.OpenedUrls().size(), 1u);
    EXPECT_NE(Script.OpenedUrls()[0].Position("#TestIO", 0, false), -1);
}

TEST_F(TestIO, OutputsAreWrittenFromTheGrids)
{
    Ports(0, 2, 0, 2);
    Cfg.Ports["AO2"] = {4, 0.5};
    int result = Run([&](DLGTestIO& d) {
        WGrid* dout = d.GetGrid(DLGTestIO::DigitalOut);
        DoubleClick(*dout, 10, RowY(dout, 1));
        ASSERT_EQ(Link.CountOf("SetDO", "DO2"), 1);
        EXPECT_EQ(Link.Calls().back().Value, 1);
        EXPECT_EQ(dout->GetCellText(1, 0), "TRUE");
        DoubleClick(*dout, 10, RowY(dout, 1));
        EXPECT_EQ(Link.Calls().back().Value, 0);
        EXPECT_EQ(dout->GetCellText(1, 0), "FALSE");

        WGrid* ao = d.GetGrid(DLGTestIO::AnalogOut);
        DoubleClick(*ao, 10, RowY(ao, 1));
        ASSERT_TRUE(ao->IsEditing());
        int beeps = Script.Beeps();
        Type(d, "12.5.x");
        EXPECT_EQ(ao->GetEditorText(), "12.5");
        EXPECT_EQ(Script.Beeps() - beeps, 2);
        Key(d, "Enter");
        EXPECT_FALSE(ao->IsEditing());
        ASSERT_EQ(Link.CountOf("SetAO", "AO2"), 1);
        EXPECT_DOUBLE_EQ(Link.Calls().back().Value, 2.625);   // 12.5 / 4 - 0.5
        EXPECT_EQ(ao->GetCellText(1, 0), "12.500000");
        // A text without a number writes nothing and shows the value before.
        DoubleClick(*ao, 10, RowY(ao, 1));
        Key(d, "Backspace");
        Type(d, "-");
        Key(d, "Enter");
        EXPECT_EQ(Link.CountOf("SetAO"), 1);
        EXPECT_EQ(ao->GetCellText(1, 0), "12.500000");
    });
    EXPECT_EQ(result, 0);
}

TEST_F(TestIO, ClosingPaths)
{
    {   // OK while a read takes longer than the OK wait leaves the dialog open
        // (the read is held until the dialog is closed at the end of the run).
        Ports(1, 0, 0, 0);
        Link.HoldReads = true;
        int result = Run([&](DLGTestIO& d) {
            ASSERT_TRUE(PumpUntil([&] { return Link.CountOf("GetAI") >= 1; }));
            ClickOK(d);
            EXPECT_TRUE(d.GetVisible());
        });
        EXPECT_EQ(result, 0);
    }
    {   // A failed read: the link's box over the dialog, then result 1.
        Link.HoldReads = false;
        Ports(1, 0, 1, 0);
        Script.ExpectBox("Error", "Link error 22");
        int result = Run([&](DLGTestIO& d) {
            Link.FailWith = 22;
            EXPECT_TRUE(PumpUntil([&] { return !d.GetVisible(); }));
        });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(Script.Boxes().size(), 1u);
    }
    {   // A failed digital write ends the dialog with 1.
        Link.FailWith = 0;
        Ports(0, 0, 0, 1);
        int result = Run([&](DLGTestIO& d) {
            Link.FailWith = 5;
            d.ToggleOutput(0);
            EXPECT_FALSE(d.GetVisible());
        });
        EXPECT_EQ(result, 1);
    }
    {   // Gains that cannot be read: the box, and the dialog closes without polling.
        Link.FailWith = 0;
        Link.ClearCalls();
        Ports(1, 1, 0, 0);
        Cfg.Ports.clear();
        Script.ExpectBox("Error", "Fail Reading Configuration");
        Run([&](DLGTestIO& d) { EXPECT_TRUE(PumpUntil([&] { return !d.GetVisible(); })); });
        EXPECT_EQ(Link.CountOf("GetAI"), 0);
    }
}
