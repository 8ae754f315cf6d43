// The configuration listing window: its caption, place and text, the save
// wish it records, and a file it cannot show.
#include <gtest/gtest.h>

#include <functional>

#include "testkit/TempDir.h"
#include "v560term/views/ListCfg.h"
#include "wlib/testing.h"

namespace {

using wlib::testing::App;
using wlib::testing::DialogScript;

class ListWindow : public ::testing::Test {
protected:
    void SetUp() override { App(); }
    // Runs the window on file; act (if any) runs inside its modal loop.
    void Run(const std::string& file, std::function<void(ListCfg&)> act)
    {
        Record.File.Set(WFilePath(file.c_str()), true);
        Record.Rect = {100, 120, 500, 300};
        Record.SaveAsRequested = true;   // the window starts it afresh
        DialogScript script;
        ListCfg window;
        // Runs inside the window's modal loop once the window shows and has
        // placed its view (a posted placement runs between the tries).
        int tries = 0;
        std::function<void()> inside = [&] {
            WRect c = window.GetClientRectangle();
            ViewFills = window.IsCreated() && window.GetVisible() &&
                        window.GetView()->GetRectangle() == WRect{0, 0, c.w, c.h} && c.w > 400;
            if (!ViewFills && ++tries < 500) {
                wlib::PostToGuiThread(inside);
                return;
            }
            Caption = window.GetText();
            Rect = window.GetNormalRectangle();
            Shown = window.GetView()->GetPlainText();
            act(window);
        };
        if (act) wlib::PostToGuiThread(inside);
        window.SetUserData(&Record);
        EXPECT_TRUE(window.Create(nullptr));
        Boxes = script.Boxes();
    }
    testkit::TempDir Dir;
    listcfgdata Record;
    WString Caption, Shown;
    WRect Rect;
    bool ViewFills = false;
    std::vector<wlib::BoxRequest> Boxes;
};

TEST_F(ListWindow, SaveAsAsksForSavingCloseAndTheCloseBoxDoNot)
{
    std::string file = Dir.Write("~plant.cfg", "MODULE 1 { }\r\n");
    Run(file, [](ListCfg& w) { EXPECT_TRUE(w.GetMenu()->Command(ListCfg::CmdSaveAs)); });
    EXPECT_TRUE(Record.SaveAsRequested);
    EXPECT_EQ(Caption, "~plant.cfg");
    EXPECT_EQ(Rect, (WRect{100, 120, 500, 300}));
    EXPECT_EQ(Shown, "MODULE 1 { }\r\n");
    EXPECT_TRUE(ViewFills);
    EXPECT_TRUE(Boxes.empty());
    Run(file, [](ListCfg& w) { EXPECT_TRUE(w.GetMenu()->Command(ListCfg::CmdClose)); });
    EXPECT_FALSE(Record.SaveAsRequested);
    Run(file, [](ListCfg& w) { w.Close(); });
    EXPECT_FALSE(Record.SaveAsRequested);
    // The record owns the file.
    Record.File.Clear();
    EXPECT_FALSE(WFilePath(file.c_str()).Exists());
}

TEST_F(ListWindow, AMissingFileGivesOneBoxAndCloses)
{
    DialogScript script;
    script.ExpectBox("Error", "Error loading \"~gone.cfg\"");
    Record.File.Set(WFilePath((Dir / "~gone.cfg").c_str()), true);
    Record.Rect = {100, 120, 500, 300};
    Record.SaveAsRequested = true;
    ListCfg window;
    window.SetUserData(&Record);
    EXPECT_TRUE(window.Create(nullptr));
    EXPECT_FALSE(Record.SaveAsRequested);
    EXPECT_EQ(script.Boxes().size(), 1u);
}

}  // namespace
