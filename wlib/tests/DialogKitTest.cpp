// Binding controls to data (shown, written back with a change flag, disabled
// controls and lists without a selection left alone) and the up-down control
// on its partner box.
#include <gtest/gtest.h>

#include "wlib/WBinder.h"
#include "wlib/WUpDown.h"
#include "wlib/testing.h"

using namespace wlib::testing;

namespace {
// Only 103 carries WCS_GROUP, so the option buttons 103 and 104 share one group. The ids have to
// match those used in CreateControls.
const WControlSpec KitControls[] = {
    {101, WKind::TextBox, "textb_1", "", 10, 10, 80, 12, WCS_TABSTOP},
    {102, WKind::CheckBox, "checkbox_1", "Check", 10, 26, 80, 10, WCS_TABSTOP},
    {103, WKind::OptionButton, "optb_a", "A", 10, 40, 40, 10, WCS_TABSTOP | WCS_GROUP},
    {104, WKind::OptionButton, "optb_b", "B", 60, 40, 40, 10, WCS_TABSTOP},
    {105, WKind::DropDownList, "combo_1", "", 10, 54, 80, 60, WCS_TABSTOP},
    {106, WKind::ListBox, "lb_1", "", 100, 10, 60, 50, WCS_TABSTOP},
};

WFormSpec KitSpec()
{
    WFormSpec s;
    s.resource = "ID_Kit";
    s.name = "Kit";
    s.caption = "Kit";
    s.w = 180;
    s.h = 90;
    s.controls = KitControls;
    return s;
}

class KitForm : public WForm {
public:
    KitForm() : WForm(KitSpec()) {}
    WTextBox* textb_1 = nullptr;
    WCheckBox* checkbox_1 = nullptr;
    WOptionButton* optb_a = nullptr;
    WOptionButton* optb_b = nullptr;
    WComboBox* combo_1 = nullptr;
    WListBox* lb_1 = nullptr;

protected:
    void CreateControls() override
    {
        Attach(textb_1, 101);
        Attach(checkbox_1, 102);
        Attach(optb_a, 103);
        Attach(optb_b, 104);
        Attach(combo_1, 105);
        Attach(lb_1, 106);
    }
    // The three entries must be in place before SetUp calls TransferIn. They make 0 to 2 the valid
    // indexes, so the default Combo of 1 selects "y" and the default List of 7 selects nothing.
    void BindEvents() override
    {
        for (const char* t : {"x", "y", "z"}) {
            combo_1->AddItem(t);
            lb_1->AddItem(t);
        }
    }
};

// Each default differs from what the change cases below store (for example Combo 1 against 2), so
// a store that did not happen shows up.
struct Data {
    WString Text = "a";
    bool Check = false;
    int Net = 0;
    int Combo = 1;
    int List = 7;   // no such entry
    bool Changed = false;
};

class DialogKit : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
        // A fatal failure here ends SetUp and skips the test body, so the bindings below are not
        // made to controls that were never created.
        ASSERT_TRUE(F.Create());
        B.Bind(F.textb_1, D.Text, &D.Changed);
        B.Bind(F.checkbox_1, D.Check, &D.Changed);
        // Both option buttons are bound to the one member Net, each with the value it stands for:
        // 0 checks optb_a and 1 checks optb_b.
        B.Bind(F.optb_a, D.Net, 0, &D.Changed);
        B.Bind(F.optb_b, D.Net, 1, &D.Changed);
        B.BindIndex(F.combo_1, D.Combo, &D.Changed);
        B.BindIndex(F.lb_1, D.List, &D.Changed);
        B.TransferIn();
    }
    void TearDown() override { F.Destroy(); }
    KitForm F;
    Data D;
    // Declared last and so destroyed first, before the data and the form it is bound to.
    WBinder B;
};
}  // namespace

TEST_F(DialogKit, ControlsShowTheirMembers)
{
    EXPECT_STREQ(F.textb_1->GetText().c_str(), "a");
    EXPECT_FALSE(F.checkbox_1->GetChecked());
    EXPECT_TRUE(F.optb_a->GetChecked());
    EXPECT_FALSE(F.optb_b->GetChecked());
    EXPECT_EQ(F.combo_1->GetSelected(), 1);
    // The index 7 shows as no selection. The transfer out below must then leave the 7 in place and
    // not store -1 over it.
    EXPECT_EQ(F.lb_1->GetSelected(), -1);
    B.TransferOut();   // nothing changed: nothing stored, no flag
    EXPECT_FALSE(D.Changed);
    EXPECT_EQ(D.List, 7);
}

TEST_F(DialogKit, EachChangedControlStoresAndSetsTheFlag)
{
    struct Case {
        const char* what;
        std::function<void(KitForm&)> change;
        std::function<bool(const Data&)> stored;
    } cases[] = {
        {"text", [](KitForm& f) { f.textb_1->SetText("b"); }, [](const Data& d) { return d.Text == "b"; }},
        {"check", [](KitForm& f) { f.checkbox_1->SetChecked(true); }, [](const Data& d) { return d.Check; }},
        {"option", [](KitForm& f) { f.optb_b->SetChecked(true); }, [](const Data& d) { return d.Net == 1; }},
        {"combo", [](KitForm& f) { f.combo_1->SetSelected(2); }, [](const Data& d) { return d.Combo == 2; }},
        {"list", [](KitForm& f) { f.lb_1->SetSelected(0); }, [](const Data& d) { return d.List == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Assigns into the same object, so the bindings made in SetUp still point at its members.
        // Changed goes back to false too, which keeps one case's flag out of the next.
        D = Data();
        // Puts the controls back to the defaults, so that only this case's change differs from the
        // data.
        B.TransferIn();
        c.change(F);
        B.TransferOut();
        EXPECT_TRUE(c.stored(D));
        EXPECT_TRUE(D.Changed);
    }
}

TEST_F(DialogKit, DisabledControlsAndEmptySelectionsKeepTheirMembers)
{
    // The text is changed before the box is disabled, so it does differ from the member, and only
    // the disabled state can keep "typed" from being stored.
    F.textb_1->SetText("typed");
    F.textb_1->Enable(false);
    F.combo_1->SetSelected(-1);
    B.TransferOut();
    EXPECT_STREQ(D.Text.c_str(), "a");
    EXPECT_EQ(D.Combo, 1);
    EXPECT_FALSE(D.Changed);
}

TEST(UpDown, NextPositionWrapsOrStops)
{
    // With wrap, a step past one end lands on the other: 50 + 1 in 1..50 gives 1. Without wrap it
    // stays at 50.
    struct Case { int pos, delta, min, max; bool wrap; int next; } cases[] = {
        {10, 1, 1, 50, true, 11}, {50, 1, 1, 50, true, 1},   {1, -1, 1, 50, true, 50},
        {50, 1, 1, 50, false, 50}, {1, -1, 1, 50, false, 1}, {255, 1, 0, 255, true, 0},
        {999, 1, 0, 999, true, 0}, {5, 1, 50, 1, true, 6},   // a reversed range is the same range
    };
    for (const Case& c : cases)
        EXPECT_EQ(WUpDown::NextPosition(c.pos, c.delta, c.min, c.max, c.wrap), c.next)
            << c.pos << " " << c.delta << " " << c.min << ".." << c.max;
}

TEST_F(DialogKit, UpDownStepsThePartnersNumber)
{
    WUpDown ud;
    WRect before = F.textb_1->GetRectangle();
    ASSERT_TRUE(ud.CreateOn(&F, "updown_1", F.textb_1));
    WRect box = F.textb_1->GetRectangle(), arrows = ud.GetRectangle();
    EXPECT_EQ(box.w + arrows.w, before.w);   // the arrows take the box's right end
    EXPECT_EQ(arrows.x, box.x + box.w);
    ud.SetRange(0, 255);
    ud.SetWrap(true);
    ud.SetPosition(254);
    EXPECT_STREQ(F.textb_1->GetText().c_str(), "254");
    int changes = 0;
    // Bound after SetPosition, so the count of 3 below covers the steps alone: 254 to 255, 255 to
    // 0 and 100 to 99.
    ud.ChangeEvent.Bind([&](WObject*, WEventData*) { ++changes; return false; }, &ud);
    ud.Step(+1);
    ud.Step(+1);
    EXPECT_STREQ(F.textb_1->GetText().c_str(), "0");
    F.textb_1->SetText("100");   // typed: the next step starts there
    F.textb_1->SetFocus();
    // The key goes to the form while the partner box has the focus. Had the step started from the
    // control's last position, 0, it would have wrapped to 255 instead of giving 99.
    Key(F, "Down");
    EXPECT_STREQ(F.textb_1->GetText().c_str(), "99");
    EXPECT_EQ(ud.GetPosition(), 99);
    EXPECT_EQ(changes, 3);
    // With the control disabled, Up must leave 99 where an enabled one would step to 100.
    ud.Enable(false);
    Key(F, "Up");
    EXPECT_STREQ(F.textb_1->GetText().c_str(), "99");
    // Destroyed while its parent form and partner box still exist, since TearDown destroys the
    // form later.
    ud.Destroy();
}
