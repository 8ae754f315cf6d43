// The wizard frame and the grid: page switching with a veto, the exclusive
// Next and Finish, how the frame ends; in-place editing with a key filter,
// zero-width columns and the rows on view.
#include <gtest/gtest.h>

#include <functional>

#include "wlib/WGrid.h"
#include "wlib/WWizardFrame.h"
#include "wlib/testing.h"

using namespace wlib::testing;

namespace {

// All three pages are built from this one table, so they look the same and only their index in the
// frame tells them apart.
constexpr WControlSpec PageControls[] = {{101, WKind::Label, "label_1", "page", 4, 4, 60, 10}};
constexpr WFormSpec PageSpec = {.resource = "ID_P", .name = "P", .caption = "", .w = 100, .h = 40,
                                .style = WFS_CHILD, .controls = PageControls};

class Frame : public WWizardFrame {
public:
    Frame() : WWizardFrame("Frame", "A Wizard", 100, 40) {}
    // Members of the frame, so the pages outlive every use the frame makes of them through the
    // pointers given to AddPage.
    WForm Pages[3] = {WForm(PageSpec), WForm(PageSpec), WForm(PageSpec)};
    std::vector<int> Shown;
    bool Refuse = false;
    // Page named by the last leave query, -1 until one has come.
    int Left = -1;

protected:
    void BindEvents() override
    {
        WWizardFrame::BindEvents();
        // The pages need the frame as their parent, so they are created once it exists. Page 0 is
        // made active only after all three are added; that call gives Shown its first entry.
        CreateEvent.Bind([this](WObject*, WEventData*) {
            for (auto& p : Pages) {
                p.Create(this);
                AddPage(&p);
            }
            SetActivePage(0);
            return false;
        }, this);
        PageActiveEvent.Bind([this](WObject*, WWizardEventData* e) { Shown.push_back(e->Page); return false; }, this);
        // Returning true vetoes the switch. Left is stored before the answer is given, so a
        // refused attempt is recorded too.
        QueryLeaveEvent.Bind([this](WObject*, WWizardEventData* e) { Left = e->Page; return Refuse; }, this);
    }
};

// The cast result is not tested, so the name must belong to a command button on the form.
void Click(WForm& f, const char* name) { dynamic_cast<WCommandButton*>(f.FindControl(name))->Click(); }

constexpr WControlSpec GridControls[] = {{101, WKind::Grid, "grid_1", "", 4, 4, 120, 60}};
constexpr WFormSpec GridSpec = {.resource = "ID_G", .name = "G", .caption = "Grid", .w = 130, .h = 70,
                                .controls = GridControls};

}  // namespace

TEST(WizardFrame, PagesSwitchAndTheFrameEnds)
{
    App();
    struct Row {
        const char* how;
        std::function<void(Frame&)> end;
        // Expected GetResult: 1 for Finish, 2 for Cancel and Esc alike, 0 for the close box.
        int result;
    } rows[] = {
        {"Finish", [](Frame& f) { Click(f, "cb_Finish"); }, 1},
        {"Cancel", [](Frame& f) { Click(f, "cb_Cancel"); }, 2},
        {"Esc", [](Frame& f) { Key(f, "Esc"); }, 2},
        {"close box", [](Frame& f) { f.Close(); }, 0},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.how);
        DialogScript script;
        Frame f;
        // Create below returns only when the dialog has ended, so the steps are registered first
        // and run while it is up.
        script.OnDialog("Frame", [&](WDialog&) {
            EXPECT_EQ(f.GetActivePage(), 0);
            EXPECT_TRUE(f.IsNextEnabled());
            EXPECT_FALSE(f.IsFinishEnabled());
            Click(f, "cb_Next");
            EXPECT_EQ(f.GetActivePage(), 1);
            EXPECT_FALSE(f.GetPage(0)->GetVisible());
            EXPECT_TRUE(f.GetPage(1)->GetVisible());
            f.Refuse = true;   // a page that may not be left keeps the frame where it is
            Click(f, "cb_Next");
            EXPECT_EQ(f.Left, 1);
            EXPECT_EQ(f.GetActivePage(), 1);
            f.Refuse = false;
            Click(f, "cb_Back");
            EXPECT_EQ(f.GetActivePage(), 0);
            Click(f, "cb_Back");   // nothing before the first page
            EXPECT_EQ(f.GetActivePage(), 0);
            // Finish takes the place of Next even on page 0. The "Finish" row depends on this, as
            // its button is disabled until now.
            f.EnableFinish(true);
            EXPECT_FALSE(f.IsNextEnabled());
            EXPECT_TRUE(f.IsFinishEnabled());
            r.end(f);
            Pump(20);
        });
        ASSERT_TRUE(f.Create(nullptr));
        EXPECT_EQ(f.GetResult(), r.result);
        // 0 comes from the creation, 1 from Next and 0 from Back. The refused Next and the Back on
        // the first page switch nothing and so add no entry.
        EXPECT_EQ(f.Shown, (std::vector<int>{0, 1, 0}));
    }
}

TEST(Grid, EditsInPlaceAndCountsTheRowsOnView)
{
    App();
    WForm form(GridSpec);
    ASSERT_TRUE(form.Create(nullptr));
    auto* g = dynamic_cast<WGrid*>(form.FindControl("grid_1"));
    ASSERT_NE(g, nullptr);
    g->SetColumnCount(2);
    g->SetRowCount(10);
    g->SetColumnWidth(1, 0);
    EXPECT_EQ(g->GetColumnWidth(1), 0);
    WRect r = g->GetRectangle();
    g->Move(r.x, r.y, r.w, g->GetRowHeight() * 3 + 4);   // three rows and the frame
    EXPECT_EQ(g->GetFirstVisibleRow(), 0);
    EXPECT_EQ(g->GetVisibleRowCount(), 3);
    // With 10 rows and 3 on view the last possible first row is 10 - 3 = 7, so 9 is cut back to 7.
    // Rows 8 and 9, edited below, are then on view.
    g->SetFirstVisibleRow(9);   // as far as the rows allow
    EXPECT_EQ(g->GetFirstVisibleRow(), 7);
    EXPECT_EQ(g->GetVisibleRowCount(), 3);

    EXPECT_FALSE(g->StartEdit(0, 0));   // read-only until made editable
    g->SetEditable(true);
    std::vector<WGridEventData> ended;
    // The event data is copied, so row and text can be checked after the handler has returned.
    g->EditEndEvent.Bind([&](WObject*, WGridEventData* e) { ended.push_back(*e); return true; }, &form);
    // True swallows the character: of "1x2" only "12" reaches the editor.
    g->EditorCharacterEvent.Bind([](WObject*, WCharacterPressEventData* c) { return c->GetCharacter() == 'x'; },
                                 &form);
    g->SetCellText(8, 0, "old");
    ASSERT_TRUE(g->StartEdit(8, 0));
    EXPECT_EQ(g->GetEditorText(), "old");
    // The first typed character replaces the old text, which is why the result is "12" and not
    // "old12".
    Type(form, "1x2");
    EXPECT_EQ(g->GetEditorText(), "12");
    Key(form, "Enter");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].Row, 8);
    EXPECT_EQ(ended[0].Text, "12");
    EXPECT_FALSE(g->IsEditing());
    ASSERT_TRUE(g->StartEdit(9, 0));
    Type(form, "5");
    Key(form, "Esc");   // cancelled: no end event
    EXPECT_EQ(ended.size(), 1u);
    EXPECT_FALSE(g->IsEditing());
    // Locals are destroyed in reverse order, so ended would go before form. Destroying the form
    // here ends it while the list its handler refers to still exists.
    form.Destroy();
}
