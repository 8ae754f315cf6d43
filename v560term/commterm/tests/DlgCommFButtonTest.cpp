// The dialog "Define function button": the syntax check with its caret
// offset, the stored sequence, OK and Cancel.
#include <gtest/gtest.h>

#include "v560term/commterm/DlgCommFButton.h"
#include "wlib/testing.h"

// Checks the two static helpers without making a dialog. CheckSyntax returns the 1-based number of
// the first bad line, or 0, and sets offset to where that line starts. In the fourth case "!a" and
// "#b" take four characters each with their line ends, so "send" starts at 8.
TEST(DlgCommFButton, CheckSyntaxFindsTheFirstBadLine)
{
    struct Case {
        std::string Text;
        int Line, Offset;
    } cases[] = {
        {"", 0, 0},
        {"!abc\r\n\r\n#note", 0, 0},
        {"   \r\n!x", 0, 0},
        {"!a\r\n#b\r\nsend", 3, 8},
        // Lines of spaces before it count with their full length.
        {"   \r\n  \r\nsend\r\n!x", 3, 9},
        {"  send", 1, 0},
        {" !ok \r\n #ok\r\nx\r\ny", 3, 13},   // only the first bad line is reported
        {"!a\r\n", 0, 0},                        // the empty line after the last break
    };
    for (const Case& c : cases) {
        int offset = -1;
        EXPECT_EQ(DlgCommFButton::CheckSyntax(c.Text, offset), c.Line) << c.Text;
        // The offset is compared only when a bad line was reported; its value after a clean check
        // is left open.
        if (c.Line) {
            EXPECT_EQ(offset, c.Offset) << c.Text;
        }
    }
    // Only lines of no length are dropped. A line of spaces stays, and the last line gains a line
    // end if it had none.
    EXPECT_EQ(DlgCommFButton::NonEmptyLines("!abc\r\n\r\n#note"), "!abc\r\n#note\r\n");
    EXPECT_EQ(DlgCommFButton::NonEmptyLines("   \r\n!x"), "   \r\n!x\r\n");
    EXPECT_EQ(DlgCommFButton::NonEmptyLines(""), "");
}

TEST(DlgCommFButton, OkChecksThenStoresAndCancelKeepsTheValues)
{
    wlib::testing::App();
    wlib::testing::DialogScript script;
    std::vector<int> carets;
    script.ExpectBox("Error", "Syntax in line: 3");
    // This handler works on the open dialog, so the values tested after Create are what its clicks
    // left behind.
    script.OnDialog("DlgCommFButton", [&](WDialog& d) {
        auto& dlg = static_cast<DlgCommFButton&>(d);
        EXPECT_EQ(dlg.GetText().str(), "Define function button");
        EXPECT_EQ(dlg.textb_Name->GetText().str(), "F1");
        dlg.textb_Name->SetText("Start");
        dlg.textb_Cmds->SetText("!run\r\n  \r\nsend\r\n#end");
        // The first OK must fail and leave the dialog open, since the handler goes on using it.
        // "!run" takes 6 characters with its line end and the line of two spaces 4, so the caret
        // lands at 10.
        dlg.cb_Ok->Click();
        int start = -1, end = -1;
        dlg.textb_Cmds->GetSelection(start, end);
        carets.push_back(start);
        // Nothing is stored while a line is bad.
        std::string seq;
        dlg.GetSequence(seq);
        EXPECT_EQ(seq, "!old\r\n");
        // Now only blank lines separate the commands, so the second OK passes; the empty line is
        // dropped and the line of spaces kept.
        dlg.textb_Cmds->SetText("!run\r\n  \r\n\r\n#end");
        dlg.cb_Ok->Click();
    });
    DlgCommFButton dlg("F1", "!old\r\n");
    ASSERT_TRUE(dlg.Create(nullptr));
    EXPECT_EQ(dlg.GetResult(), 1);
    EXPECT_EQ(carets, std::vector<int>{10});
    std::string name, seq;
    dlg.GetButtonName(name);
    dlg.GetSequence(seq);
    EXPECT_EQ(name, "Start");
    EXPECT_EQ(seq, "!run\r\n  \r\n#end\r\n");

    wlib::testing::DialogScript cancel;
    cancel.OnDialog("DlgCommFButton", [&](WDialog& d) {
        auto& c = static_cast<DlgCommFButton&>(d);
        c.textb_Name->SetText("changed");
        c.textb_Cmds->SetText("!changed");
        c.cb_Cancel->Click();
    });
    DlgCommFButton dlg2("F2", "#keep\r\n");
    ASSERT_TRUE(dlg2.Create(nullptr));
    EXPECT_EQ(dlg2.GetResult(), 0);
    dlg2.GetButtonName(name);
    dlg2.GetSequence(seq);
    EXPECT_EQ(name, "F2");
    EXPECT_EQ(seq, "#keep\r\n");
}
