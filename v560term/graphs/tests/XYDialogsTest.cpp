// The buffer size dialog (its checks, exact texts and what it stores) and the
// copy choice dialog with the choice it remembers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "v560term/graphs/DlgGraphCopy.h"
#include "v560term/graphs/DlgXYGraphSettings.h"
#include "wlib/testing.h"

using wlib::testing::DialogScript;

// Each case gets its own data, dialog and script. The script must be set up before Create, since
// the result and the stored size are read right after it.
TEST(BufferSizeDialog, ChecksTheRangeAndStoresOnlyAfterOK)
{
    wlib::testing::App();
    // Failures that the script finds outside a gtest macro become failures of this test.
    wlib::testing::SetFailureReporter([](const WString& m) { ADD_FAILURE() << m.str(); });
    struct Case {
        const char* typed;
        const char* box;   // the text of the one box, "" for none
        int result;
        int32_t stored;
    } cases[] = {
        {"9", "Diagram 1:\r\n9 is out of range\r\nValid range is: 10 to 10000\r\n", 0, 500},
        {"", "Diagram 1:\r\n\"\" is not a valid number\r\n", 0, 500},
        {"12a", "Diagram 1:\r\n\"12a\" is not a valid number\r\n", 0, 500},
        {"10", "", 1, 10},
        {"10000", "", 1, 10000},
        {"500", "", 1, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The size starts at 500, which is why the refused cases expect 500 to be stored.
        XYGraphData data;
        DlgXYGraphSettings dlg(&data);
        DialogScript script;
        // The box is announced only for the refused inputs; the accepted ones expect none.
        if (*c.box) script.ExpectBox("Invalid Input", c.box).Inspect([](const wlib::BoxRequest& b) {
            EXPECT_EQ(b.Text.str().rfind("Diagram 1:", 0), 0u);
            EXPECT_EQ(b.Style & 0xF0, 0x10u);   // the error icon
        });
        script.OnDialog("DlgXYGraphSettings", [&](WDialog& d) {
            auto& x = static_cast<DlgXYGraphSettings&>(d);
            EXPECT_EQ(x.GetText(), "xy graph settings");
            EXPECT_EQ(x.numedit_BufSize[0]->GetText(), "500");
            EXPECT_EQ(x.numedit_BufSize[0]->GetTextLimit(), 5);   // "100000" cannot be typed
            EXPECT_TRUE(x.label_Diag[0]->GetVisible());
            // Only the first of the six rows is in use for this data, so the others must be hidden
            // completely.
            for (int r = 1; r < 6; ++r) {
                EXPECT_FALSE(x.numedit_BufSize[r]->GetVisible());
                EXPECT_FALSE(x.label_Diag[r]->GetVisible());
                EXPECT_FALSE(x.label_Unit[r]->GetVisible());
            }
            x.numedit_BufSize[0]->SetText(c.typed);
            x.cb_OK->Click();
            // An accepted input has closed the dialog by now. After a refused one it is still
            // open, and Cancel must end it, which gives the result 0.
            if (x.IsCreated() && x.GetVisible()) {
                EXPECT_EQ(data.XYBufSize[0], 500);   // nothing stored while the dialog is open
                x.cb_Cancel->Click();
            }
        });
        ASSERT_TRUE(dlg.Create(nullptr));
        EXPECT_EQ(dlg.GetResult(), c.result);
        EXPECT_EQ(data.XYBufSize[0], c.stored);
    }
}

// The steps build on each other, so their order matters: each one opens with the choice that the
// earlier steps left behind.
TEST(CopyChoiceDialog, RemembersTheChoiceConfirmedLast)
{
    wlib::testing::App();
    wlib::testing::SetFailureReporter([](const WString& m) { ADD_FAILURE() << m.str(); });
    // The choice outlives the dialog object, so without this reset an earlier test in the same
    // process could decide what the first step shows.
    DlgGraphCopy::ResetLastChoice();
    // Each step: the radio expected checked on opening, what the user does, the end code.
    struct Step {
        bool withScalingShown;
        // The dialog takes its choice from the click event: the fifth and sixth steps fire it
        // without setting the radio, and the sixth still ends with 1.
        std::function<void(DlgGraphCopy&)> act;
        // 1 is the diagram with scaling, 2 the diagram only, and 0 a cancelled dialog.
        int result;
    } steps[] = {
        {true, [](DlgGraphCopy& d) { d.cb_Ok->Click(); }, 1},
        {true, [](DlgGraphCopy& d) { d.optb_DiagramOnly->SetChecked(true); WEventData e; d.optb_DiagramOnly->ClickEvent.Fire(&d, &e); d.cb_Ok->Click(); }, 2},
        {false, [](DlgGraphCopy& d) { d.optb_DiagramWithScaling->SetChecked(true); WEventData e; d.optb_DiagramWithScaling->ClickEvent.Fire(&d, &e); d.cb_Cancel->Click(); }, 0},
        {false, [](DlgGraphCopy& d) { d.HandleEnter(); }, 2},
        {false, [](DlgGraphCopy& d) { WEventData e; d.optb_DiagramWithScaling->ClickEvent.Fire(&d, &e); d.HandleEscape(); }, 0},
        {false, [](DlgGraphCopy& d) { WEventData e; d.optb_DiagramWithScaling->ClickEvent.Fire(&d, &e); d.HandleEnter(); }, 1},
        {true, [](DlgGraphCopy& d) { d.cb_Cancel->Click(); }, 0},
    };
    int n = 0;
    // The second step confirms "diagram only", so the third opens with it. The third and fifth
    // pick the other radio but cancel, so the fourth and sixth still open with "diagram only". The
    // sixth confirms scaling, and the seventh shows it.
    for (auto& s : steps) {
        SCOPED_TRACE(++n);
        // A new object for each step, so a choice can only carry over through what the class
        // itself remembers.
        DlgGraphCopy dlg;
        DialogScript script;
        script.OnDialog("DlgGraphCopy", [&](WDialog& d) {
            auto& c = static_cast<DlgGraphCopy&>(d);
            EXPECT_EQ(c.GetText(), "Copy to clipboard");
            EXPECT_EQ(c.optb_DiagramWithScaling->GetChecked(), s.withScalingShown);
            EXPECT_EQ(c.optb_DiagramOnly->GetChecked(), !s.withScalingShown);
            // Comes after the checks on the radios, because it changes them and ends the dialog.
            s.act(c);
        });
        ASSERT_TRUE(dlg.Create(nullptr));
        EXPECT_EQ(dlg.GetResult(), s.result);
    }
}
