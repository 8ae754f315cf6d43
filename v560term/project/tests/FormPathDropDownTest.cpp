// The project paths panel: its place over the owner's bar, the panel of a
// project without targets, the edits, and how closing applies or drops them
// (OK, Escape, and the question when the panel loses the focus).
#include <gtest/gtest.h>

#include "fixture.h"
#include "v560term/project/FormPathDropDown.h"
#include "wlib/WMessageBox.h"
#include "wlib/testing.h"

namespace {

using wlib::testing::DialogScript;
using wlib::testing::Pump;

WFormSpec OwnerSpec()
{
    WFormSpec s;
    s.resource = "ID_Owner";
    s.name = "Owner";
    s.caption = "Owner";
    s.w = 400;
    s.h = 200;
    return s;
}

// Each test puts paths into P, opens the panel, drives its controls by name and then pumps events.
// The owner's handler from SetUp counts the closings, records the rescan flag and clears Panel, so
// Closings and Rescan mean something only after a Pump.
class PathsPanel : public ProjectFixture {
protected:
    WForm Owner{OwnerSpec()};
    int Closings = 0;
    bool Rescan = false;
    WRect Bar;
    // Borrowed, never deleted by the fixture. It is null while no panel is open, which is what
    // TearDown relies on.
    FormPathDropDown* Panel = nullptr;
    std::string Root, Extra1, Extra2;

    void SetUp() override
    {
        ProjectFixture::SetUp();
        wlib::testing::App();
        wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
        ASSERT_TRUE(Owner.Create(nullptr));
        Owner.Move(100, 100, 640, 400);
        Pump(20);
        // TakeClosed picks the panel's closing notice out of the owner's user events; for other
        // events nothing here changes. Clearing Panel at this point keeps later code from touching
        // a panel that has already closed.
        Owner.UserEvent.Bind([this](WObject*, WUserEventData* d) {
            bool rescan = false;
            if (FormPathDropDown::TakeClosed(d, rescan)) {
                ++Closings;
                Rescan = rescan;
                Panel = nullptr;
            }
            return true;
        });
        // Read only after the move and the pump, because the bar is placed relative to the owner's
        // final position.
        WRect o = Owner.GetRectangle();
        Bar = {o.x + 10, o.y + 40, 500, 24};
        Root = Folder("proj");
        Extra1 = Folder("inc1");
        Extra2 = Folder("inc2");
    }
    void TearDown() override
    {
        // A test that stops early can leave the panel open. It is closed while the owner still
        // exists, and the pump lets the notice arrive before the owner is destroyed.
        if (Panel) Panel->Close();
        Pump(20);
        Owner.Destroy();
    }
    void Open()
    {
        Panel = FormPathDropDown::Open(&Owner, &P, Bar);
        ASSERT_NE(Panel, nullptr);
        Pump(20);
    }
    template <class T>
    T* Control(const char* name)
    {
        // Needs an open panel. A control of another type than T gives null, and callers use the
        // result unchecked, so T has to match the control.
        return dynamic_cast<T*>(Panel->FindControl(name));
    }
    void Press(const char* name) { Control<WCommandButton>(name)->Click(); }
    // The project's own list, in contrast to Listed, which reads what the panel shows. Comparing
    // the two shows whether an edit has been applied yet.
    std::vector<std::string> Paths() const
    {
        std::vector<std::string> v;
        for (int i = 0; i < P.GetPathCount(); ++i) v.push_back(P.GetPath(i).str());
        return v;
    }
    std::vector<std::string> Listed()
    {
        std::vector<std::string> v;
        auto* lb = Control<WListBox>("lb_1");
        for (int i = 0; i < lb->GetCount(); ++i) v.push_back(lb->GetItemText(i).str());
        return v;
    }
    // Closes the panel through the button and waits for the owner's event.
    void Closed()
    {
        Pump(50);
        EXPECT_EQ(Closings, 1);
    }
};

TEST_F(PathsPanel, LiesOverTheBarWithItsRowOfButtons)
{
    P.SetPaths({WString(Root), WString(Extra1)});
    Open();
    EXPECT_EQ(Panel->GetRectangle(), (WRect{Bar.x, Bar.y, Bar.w, 125}));
    EXPECT_EQ(Listed(), (std::vector<std::string>{Root, Extra1}));
    EXPECT_EQ(Control<WLabel>("dropDownBar")->GetText(), WString("Project Specific Paths"));
    EXPECT_EQ(Control<WLabel>("dropDownBar")->GetRectangle(), (WRect{0, 0, Bar.w - 305, Bar.h}));
    const char* buttons[] = {"cb_delete", "cb_delete_all", "cb_browse", "cb_set", "cb_OK"};
    // With a bar 500 wide the caption takes 195, and the buttons start at 196, 257, 318, 379 and
    // 440. Each is 60 wide with a gap of 1 before it, so the last one ends exactly at 500.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Control<WCommandButton>(buttons[i])->GetRectangle(),
                  (WRect{Bar.w - 305 + 1 + 61 * i, 1, 60, Bar.h - 1}))
            << buttons[i];
    EXPECT_EQ(Control<WTextBox>("textb_1")->GetRectangle(), (WRect{0, Bar.h + 1, Bar.w, 20}));
    // For a bar 24 high the text box covers 25 to 45 and the list starts at 47. Its height is 125
    // - 2 - 47 = 76, which leaves 2 free at the bottom of the panel.
    EXPECT_EQ(Control<WListBox>("lb_1")->GetRectangle(), (WRect{0, Bar.h + 23, Bar.w, 125 - 2 - (Bar.h + 23)}));
    // Add waits for a text.
    EXPECT_FALSE(Control<WCommandButton>("cb_set")->GetEnabled());
}

TEST_F(PathsPanel, AProjectWithoutTargetsTakesNoChange)
{
    // No path is set on P before opening. The other tests set paths but no targets and can edit,
    // so here it is the empty path list that makes the difference.
    Open();
    EXPECT_EQ(Control<WTextBox>("textb_1")->GetText(), WString("Select Target First!"));
    for (const char* name : {"textb_1", "lb_1", "cb_delete", "cb_delete_all", "cb_browse", "cb_set"})
        EXPECT_FALSE(Panel->FindControl(name)->GetEnabled()) << name;
    // OK has to stay usable so that the panel can be closed. The hint in the text box must not end
    // up as a path, hence the count of 0 below.
    EXPECT_TRUE(Control<WCommandButton>("cb_OK")->GetEnabled());
    Press("cb_OK");
    Closed();
    EXPECT_FALSE(Rescan);
    EXPECT_EQ(P.GetPathCount(), 0);
}

// Typed and browsed folders, deletes and the project folder that stays; OK
// writes the list into the project, which the owner then rescans.
TEST_F(PathsPanel, EditsReachTheProjectOnOK)
{
    P.SetPaths({WString(Root), WString(Extra1), WString("/old/")});
    Open();
    DialogScript s;
    // Delete on the project folder only beeps.
    Control<WListBox>("lb_1")->SetSelected(0);
    Press("cb_delete");
    EXPECT_EQ(s.Beeps(), 1);
    EXPECT_EQ(Listed().size(), 3u);
    // A typed folder gets its '/'.
    Control<WTextBox>("textb_1")->SetText("/opt/talix/inc");
    EXPECT_TRUE(Control<WCommandButton>("cb_set")->GetEnabled());
    // The new folder goes to the end, so the list is now Root, Extra1, "/old/", "/opt/talix/inc/".
    Press("cb_set");
    // Browsing with the second entry selected replaces it.
    Control<WListBox>("lb_1")->SetSelected(1);
    EXPECT_EQ(Control<WTextBox>("textb_1")->GetText(), WString(Extra1));
    // The answer is scripted before the click that opens the dialog. The dialog starts in the
    // selected folder without its final '/', and the answer has none either; the list shows the
    // chosen folder with one.
    s.ExpectFile()
        .Inspect([&](const wlib::FileRequest& r) {
            EXPECT_TRUE(r.Folder);
            EXPECT_EQ(r.Title, WString("Choose a folder to add to the list of source folders."));
            EXPECT_EQ(r.InitialPath, WString(Extra1.substr(0, Extra1.size() - 1)));
        })
        .Answer(WString(Extra2.substr(0, Extra2.size() - 1)));
    Press("cb_browse");
    // The third entry goes.
    Control<WListBox>("lb_1")->SetSelected(2);
    Press("cb_delete");
    EXPECT_EQ(Listed(), (std::vector<std::string>{Root, Extra2, "/opt/talix/inc/"}));
    // The project still has its old paths: edits stay in the panel until OK.
    EXPECT_EQ(Paths(), (std::vector<std::string>{Root, Extra1, "/old/"}));
    Press("cb_OK");
    Closed();
    EXPECT_TRUE(Rescan);
    // The wish to rescan reaches the owner with the closing notice, while the project's own
    // changed mark is down by then.
    EXPECT_FALSE(P.GetPathsChanged());
    EXPECT_EQ(Paths(), (std::vector<std::string>{Root, Extra2, "/opt/talix/inc/"}));
}

TEST_F(PathsPanel, DeleteAllKeepsTheProjectFolderAndCountsAsAChange)
{
    P.SetPaths({WString(Root)});
    Open();
    Press("cb_delete_all");
    Press("cb_OK");
    Closed();
    // The list is the same before and after, so the rescan follows from the delete itself and not
    // from a comparison of the lists.
    EXPECT_TRUE(Rescan);
    EXPECT_EQ(Paths(), std::vector<std::string>{Root});
}

// Losing the focus with changes asks whether to apply them; Escape drops
// them without a question.
TEST_F(PathsPanel, LeavingThePanelAsksAboutChanges)
{
    // An Answer of 0 means that no question is scripted. "focus" and "unchanged" leave the panel
    // in the same way, by activating the owner; they differ only in whether a folder was added
    // before.
    struct Case {
        const char* How;
        int Answer;
        bool Applied;
    } cases[] = {{"focus", WIDNO, false}, {"focus", WIDYES, true}, {"escape", 0, false}, {"unchanged", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.How) + " " + std::to_string(c.Answer));
        P.SetPaths({WString(Root)});
        Closings = 0;
        Rescan = false;
        Open();
        DialogScript s;
        if (std::string(c.How) != "unchanged") {
            Control<WTextBox>("textb_1")->SetText("/added");
            Press("cb_set");
        }
        if (c.Answer)
            s.ExpectBox("Project Path",
                        "You have changes that have not yet been applied.\r\nWould you like to apply these changes now?")
                .Inspect([](const wlib::BoxRequest& r) {
                    // The mask keeps the low nine bits, so higher style flags are not compared.
                    // The second button, No, is the default, and it drops the changes.
                    EXPECT_EQ(r.Style & 0x1ff, unsigned(WMB_YESNO | WMB_ICONQUESTION | WMB_DEFBUTTON2));
                })
                .Answer(c.Answer);
        if (std::string(c.How) == "escape") wlib::testing::Key(*Control<WTextBox>("textb_1"), "Esc");
        else Owner.SetForeground();
        Pump(100);
        EXPECT_EQ(Closings, 1);
        EXPECT_EQ(Rescan, c.Applied);
        EXPECT_EQ(Paths(), c.Applied ? (std::vector<std::string>{Root, "/added/"}) : std::vector<std::string>{Root});
    }
}

// The panel is its own: it goes once closed, whether its owner took the
// notice, its window was closed without a choice, or the owner went first.
TEST_F(PathsPanel, AClosedPanelIsDeletedAlsoWithoutItsOwner)
{
    // Counts runs of its destructor. The panel is made by hand instead of through Open so that it
    // has this type.
    struct Counted : FormPathDropDown {
        int* Deleted;
        Counted(ProjectSingle* p, const WRect& bar, int* deleted) : FormPathDropDown(p, bar), Deleted(deleted) {}
        ~Counted() { ++*Deleted; }
    };
    // "owner gone" must stay last, since it destroys the owner that the other passes need for
    // Create.
    for (const char* how : {"OK", "window closed", "owner gone"}) {
        SCOPED_TRACE(how);
        int deleted = 0;
        // Nothing in the test deletes this object; the panel has to do it itself, exactly once.
        auto* panel = new Counted(&P, Bar, &deleted);
        ASSERT_TRUE(panel->Create(&Owner));
        Panel = panel;
        Pump(20);
        if (std::string(how) == "window closed") {
            Panel->Close();
        } else {
            Press("cb_OK");
            if (std::string(how) == "owner gone") Owner.Destroy();
        }
        // Cleared by hand because the owner's handler need not have run in every case, and
        // TearDown would otherwise close a deleted panel.
        Panel = nullptr;
        Pump(50);
        EXPECT_EQ(deleted, 1);
    }
}

}  // namespace
