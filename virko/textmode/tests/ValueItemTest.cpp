// Value entries and the separator inside menus.
#include <gtest/gtest.h>
#include <string>

#include "virko/textmode/edititem.h"
#include "virko/textmode/tests/fixture.h"
#include "virko/textmode/valueitem.h"

using namespace tmode;
using namespace tmode::test;

namespace {

// Drives menu entries that carry a value with queued keys, and checks the text they draw, the
// value they keep and the ID that Choose returns. Keys must be queued with Script before Choose
// runs, since Choose consumes them. Values go in through the menu by ID or straight into the item,
// and Line reads back the resulting text. Failed checks are read from a CheckRecorder, and the
// test carries on after them.
class ValueTest : public FrameworkTest {
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        RegisterEditItems();
        RegisterMenus();
        RegisterValueItems();
    }
    static std::string Line(WindowItem* I) { return static_cast<MenueItem*>(I)->Line.c_str(); }
};

TEST_F(ValueTest, NumbersAtTheRightEnd)
{
    // Built back to front, because a constructor takes the following item as its last argument:
    // the menu shows Fixed, Count, separator, Hex.
    auto* hex = new HexItem("Hex", 4, 4);
    auto* sep = new SeparatorItem(3, hex);
    auto* l = new LongItem("Count", 2, 3, 50, 0, 999, sep);
    auto* fixed = new LongItem("Fixed", 1, 3, l);
    Menue* m = new Menue(Point(0, 0), "", fixed);
    m->SetLongValue(1, 42);
    EXPECT_EQ(Line(fixed).substr(Line(fixed).size() - 5), "  42 ");
    m->SetLongValue(1, 1234);
    // 1234 needs four columns but the field has three, so it is filled with exclamation marks
    // instead of cut digits.
    EXPECT_EQ(Line(fixed).substr(Line(fixed).size() - 4), "!!! ");
    m->SetLongValue(2, 5000);   // outside the limits: stored and shown
    EXPECT_EQ(m->GetLongValue(2), 5000);
    m->SetLongValue(4, 255);
    EXPECT_EQ(Line(hex).substr(Line(hex).size() - 4), " FF ");
    EXPECT_EQ(sep->MinWidth(), 0);
    EXPECT_EQ(Line(sep), std::string(XSize(m->IBounds), '\xC4'));

    Script({vkDown, vkDown, kbEnter});   // the separator is skipped
    EXPECT_EQ(m->Choose(), 4);
    Script({kbEnter});
    m->SelectItemWithID(1);
    EXPECT_EQ(m->Choose(), 1);   // EditID 0: the ID at once

    m->SelectItemWithID(2);
    // The typed digits replace the old 5000 instead of being appended, and Enter stores 77.
    Script({kbEnter, '7', '7', kbEnter});   // an edit field over the value
    EXPECT_EQ(m->Choose(), 2);
    EXPECT_EQ(l->Value, 77);
    EXPECT_EQ(m->ItemCount, 4);   // the field is gone again
    // The first Esc drops the field and the typed 1, the second leaves the menu with 0.
    Script({kbEnter, '1', vkEsc, vkEsc});
    EXPECT_EQ(m->Choose(), 0);
    EXPECT_EQ(l->Value, 77);
    EXPECT_EQ(m->SelectedItem, l);
    delete m;
}

TEST_F(ValueTest, TogglesTimesAndStorage)
{
    auto* t = new TimeItem("Time", 30);
    // Twelve characters divided by 3 states give 4 columns each, hence the padding after "On". The
    // item answers to IDs 10 to 12, its base ID plus the state.
    auto* tog = new ToggleItem("Mode", 10, "Off On  Auto", 3, t);
    Menue* m = new Menue(Point(0, 0), "", tog);
    EXPECT_EQ(tog->TLen, 4);
    EXPECT_EQ(m->ForcedItemWithID(12), tog);
    // Enter advances the state before the ID is returned: 10 + 1, 10 + 2, then back to 10 + 0.
    for (int expect : {11, 12, 10}) {
        Script({kbEnter});
        m->SelectItemWithID(10);
        EXPECT_EQ(m->Choose(), expect);
    }
    EXPECT_EQ(m->GetToggleValue(10), 0);
    CheckRecorder checks;
    tog->SetValue(3);
    EXPECT_EQ(checks.Last(), "Precondition violated: NewVal < TCount");
    // 86399 is 23:59:59, the last valid second; one more gives hour 24 and fails the check.
    m->SetTimeValue(30, 86399u);
    unsigned h, mi, s;
    t->Value.GetTime(h, mi, s);
    EXPECT_EQ(h * 3600 + mi * 60 + s, 86399u);
    m->SetTimeValue(30, 86400u);
    EXPECT_EQ(checks.Last(), "Check failed: Hour < 24");
    m->GetLongValue(10);
    EXPECT_EQ(checks.Last(), "Internal error: GenericMenue::GetLongValue: Unknown item type");
    ToggleItem bad("x", 40, "abc", 2);
    EXPECT_EQ(checks.Last(), "Precondition violated: Len != 0 && TCount != 0 && (Len % TCount) == 0");

    auto* hex = new HexItem("Hex", 5, 4);
    hex->SetValue(255);
    MemoryStream st;
    st.Put(hex);
    delete hex;
    st.Seek(0);
    Streamable* o = st.Get();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetClassID(), 118);
    EXPECT_EQ(static_cast<HexItem*>(o)->Value, 255);
    // Eleven columns: blank, "Hex", two blanks, FF right-aligned in four, blank.
    static_cast<HexItem*>(o)->SetWidth(static_cast<HexItem*>(o)->MinWidth());
    EXPECT_EQ(Line(static_cast<HexItem*>(o)), " Hex    FF ");
    delete o;
    delete m;
}

TEST_F(ValueTest, TextFieldsAndEditWindows)
{
    auto* lim = new LimitedStringItem("Name", 2, 60, 8);
    Menue* m = new Menue(Point(0, 0), "", lim);
    lim->SetWidth(static_cast<uint16_t>(lim->MinWidth() + 20));
    uint16_t seen = 0;
    // The edit field exists only while Choose runs, so its width is sampled from this hook.
    Keys->Before = [&] {
        if (auto* f = dynamic_cast<EditItem*>(m->ItemWithID(60)))
            seen = f->EditWidth;
    };
    Script({'a', 'b', kbEnter});
    lim->Choose();
    Keys->Before = nullptr;
    EXPECT_EQ(seen, 9);   // the smaller of 20 - 1 and 8 + 1
    EXPECT_EQ(lim->Value, "ab");

    auto* win = new ItemWindow(Rect(0, 0, 20, 3), wfFramed, 1, 0, new LongEditItem("", 70, 4, 0, 99));
    auto* l = new LongItem("Win", 3, 4);
    l->SetEditWindow(win, 70);
    win->MoveAbs(Point(30, 10));   // placed by the program: stays there
    m->InsertItem(l);
    l->SetPos(0, 1);
    l->SetWidth(m->ItemWithID(2)->Width);
    Script({'5', kbEnter});
    EXPECT_EQ(l->Choose(), 3);
    EXPECT_EQ(l->Value, 5);
    EXPECT_EQ(win->OBounds.A.X, 30);
    // The menu's forced lookup also reaches into the edit window attached to an item.
    EXPECT_EQ(m->ForcedItemWithID(70), win->ForcedItemWithID(70));
    CheckRecorder checks;
    l->SetEditWindow(win, 0);
    EXPECT_EQ(checks.Last(), "Precondition violated: Win == NULL || EditID != 0");
    delete m;
}

} // namespace
