// Menus, menu bars and their entries over an in-memory screen.
#include <gtest/gtest.h>
#include <string>

#include "virko/textmode/edititem.h"
#include "virko/textmode/menu.h"
#include "virko/textmode/tests/fixture.h"

using namespace tmode;
using namespace tmode::test;

namespace {

// Drives menus, a menu bar with nested pull-downs and typed edit entries with scripted keys, and
// checks results, end keys and screen contents. A test builds its entries, hands one to the menu,
// queues keys with Script and then calls Choose or Browse, which read them. Choose gives the ID of
// the chosen entry, or 0 when a key ended the menu, and GetEndKey then tells which key. The
// selection outlives a call, so tests that depend on the starting entry set it with
// SelectItemWithID.
class MenuTest : public FrameworkTest {
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        RegisterEditItems();
        RegisterMenus();
    }
    // Open, Save and a third entry with the accelerator F3.
    Menue* FileMenu()
    {
        // Entries are created from last to first, because each constructor is given the entry that
        // follows it. The menu itself receives only the first.
        auto* third = new MenueItem("E@xport", 3);
        third->AccelKey = vkF3;
        auto* save = new MenueItem("@Save", 2, third);
        auto* open = new MenueItem("@Open", 1, save);
        (void)save;
        return new Menue(Point(2, 1), "File", open);
    }
};

TEST_F(MenuTest, EntriesWidthsAndChoices)
{
    Menue* m = FileMenu();
    WindowItem* third = m->ItemWithID(3);
    // The @ marks the hot letter and takes no width: 6 for "Export", 2 for "F3", and 6 blanks give
    // 12. This widest entry sets the width of every line, and the frame adds 2.
    EXPECT_EQ(third->MinWidth(), 6 + 2 + 2 + 2);   // "Export", F3's name "F3"
    EXPECT_EQ(XSize(m->OBounds), 12 + 2);
    EXPECT_EQ(YSize(m->OBounds), 3 + 2);
    EXPECT_EQ(static_cast<MenueItem*>(m->ItemWithID(1))->Line, " Open       ");
    EXPECT_EQ(static_cast<MenueItem*>(third)->Line, " Export  F3 ");

    // EndKey is 0 in the rows where an entry was chosen. The accelerator F3 picks entry 3 although
    // the arrows before it stop at entry 2, and it needs no Enter.
    struct {
        const char* What;
        std::initializer_list<uint16_t> Keys;
        int16_t Result;
        uint16_t EndKey;
    } cases[] = {
        {"Down, Enter", {vkDown, kbEnter}, 2, 0},
        {"hot letter s", {'s'}, 2, 0},
        {"hot letter S", {'S'}, 2, 0},
        {"accelerator", {vkDown, vkDown, vkUp, vkF3}, 3, 0},
        {"Esc", {vkEsc}, 0, vkEsc},
        {"F10", {vkF10}, 0, vkF10},
        {"Up from the first wraps to the last", {vkHome, vkUp, kbEnter}, 3, 0},
    };
    for (const auto& c : cases) {
        // Without this, each row would start on the entry left selected by the row before.
        m->SelectItemWithID(1);
        Script(c.Keys);
        EXPECT_EQ(m->Choose(), c.Result) << c.What;
        EXPECT_EQ(m->GetEndKey(), c.EndKey) << c.What;
        EXPECT_FALSE(m->IsVisible()) << c.What << ": a pull-down disappears again";
    }
    // F10 is now passed over and the Enter behind it picks the entry; in the table above F10 ended
    // the menu with 0.
    m->Flags |= 0x0020;   // F10 does not end the menu
    Script({vkF10, kbEnter});
    m->SelectItemWithID(1);
    EXPECT_EQ(m->Choose(), 1);
    delete m;
}

TEST_F(MenuTest, DrawingWithHotLetters)
{
    Menue* m = FileMenu();
    m->Show();
    m->SelectItemWithID(2);
    // The line of Open at (3, 2): palette 1, text index 3, hot letter index 6.
    EXPECT_EQ(Screen->Row(2, 3, 15), " Open       ");
    // The menu starts at (2, 1) and its frame takes one cell, so the line begins at x = 3 with a
    // blank. The hot letter O is at x = 4 and ordinary text starts at x = 5.
    EXPECT_EQ(Screen->Attr(5, 2), 0x70);
    EXPECT_EQ(Screen->Attr(4, 2), 0x74);
    EXPECT_EQ(Screen->Attr(5, 3), 0x20);   // Save selected: index 4
    EXPECT_EQ(Screen->Attr(4, 3), 0x24);   // its hot letter: index 7
    delete m;
}

TEST_F(MenuTest, BarPullDownsAndNegativeResults)
{
    // The tree is built from the leaves up: File (10) holds Open (11) and More (12), which holds
    // Deep (13); Values (20) holds Number (22) and Date (21).
    auto* date = new MenueItem("@Date", 21);
    auto* values = new MenueBarItem("@Values", 20, new MenueItem("@Number", 22, date));
    auto* deeper = new SubMenueItem("@More", 12, new MenueItem("@Deep", 13));
    auto* file = new MenueBarItem("@File", 10, new MenueItem("@Open", 11, deeper), values);
    auto* bar = new TopMenueBar(file);
    EXPECT_EQ(XSize(bar->OBounds), 80);
    // The bar entry gets its Alt key from its hot letter; nothing here sets it.
    EXPECT_EQ(file->AccelKey, AltKeyOf('F'));
    bar->Show();
    EXPECT_EQ(Screen->Row(0, 0, 16), "  File  Values  ");

    Script({kbEnter, kbEnter});   // File, Open
    EXPECT_EQ(bar->Choose(), 11);
    // Right inside an open pull-down opens the neighbour at once, with no further Enter. Down then
    // goes from Number to Date.
    Script({kbEnter, vkRight, vkDown, kbEnter});   // File, then the neighbouring pull-down: Date
    EXPECT_EQ(bar->Choose(), 21);
    // Alt+V has to leave both the submenu and File before Values can open. If Values opened on its
    // first entry, the result would be 22.
    Script({vkHome, kbEnter, 'm', AltKeyOf('V'), kbEnter});   // two levels down, Alt+V
    bar->SelectItemWithID(10);
    EXPECT_EQ(bar->Choose(), 21);   // Values opens on its entry chosen last
    // More has the single entry Deep, so Up stays on it and Enter returns 13.
    Script({kbEnter, 'm', vkUp, kbEnter});   // inside a submenu Up only moves there
    bar->SelectItemWithID(10);
    EXPECT_EQ(bar->Choose(), 13);
    EXPECT_TRUE(bar->IsVisible());

    deeper->Flags |= 0x10;   // returns its ID instead of opening
    Script({kbEnter, 'm'});
    bar->SelectItemWithID(10);
    EXPECT_EQ(bar->Choose(), 12);
    deeper->Flags = static_cast<uint8_t>(deeper->Flags & ~0x10);
    // An inactive entry returns 0 at once; no keys are queued for this call.
    deeper->Deactivate();
    EXPECT_EQ(deeper->Choose(), 0);
    delete bar;
}

TEST_F(MenuTest, RegisteredKeysAndBrowse)
{
    Menue* m = FileMenu();
    TheApp->RegisterKey(vkF5);
    // No entry has q as its hot letter, so it is ignored. The registered F5 ends the menu and
    // stays in KeyQueue for whoever reads next.
    Script({'q', vkF5});
    EXPECT_EQ(m->Choose(), 0);
    EXPECT_EQ(m->GetEndKey(), vkF5);
    EXPECT_EQ(TheApp->KeyQueue.GetCount(), 1u);
    // Takes the F5 out again, so that the empty queue after Browse is really the work of Browse.
    TheApp->GetKey();
    Script({vkF5});
    // Browse returns the ending key itself and uses it up, while Choose returns 0 and leaves it
    // queued.
    EXPECT_EQ(m->Browse(), vkF5);
    EXPECT_EQ(TheApp->KeyQueue.GetCount(), 0u);
    m->Flags |= 0x0010;   // keys that no entry takes are ignored
    Script({vkF5, vkEsc});
    EXPECT_EQ(m->Choose(), 0);
    EXPECT_EQ(m->GetEndKey(), vkEsc);
    delete m;
}

TEST_F(MenuTest, RowNavigationInAGrid)
{
    WindowItem* first = nullptr;
    for (int i = 1; i <= 6; i++) {
        // Later entries are all given the first entry, not the one made just before. first never
        // changes and is what the menu receives.
        auto* it = new MenueItem(String("i%d", i), static_cast<int16_t>(i), first);
        if (!first)
            first = it;
    }
    Menue* m = new Menue(Point(0, 0), "", first);
    // Three columns, four cells apart, in two rows: ID 5 goes to column (4 % 3) * 4 = 4 and row 4
    // / 3 = 1.
    for (int i = 1; i <= 6; i++)
        m->ItemWithID(static_cast<int16_t>(i))->SetPos(static_cast<uint16_t>(((i - 1) % 3) * 4),
                                                       static_cast<uint16_t>((i - 1) / 3));
    // With this flag set, Left and Right are expected to stay within a row and wrap at its ends.
    m->Flags |= 0x0080;
    m->DeactivateItem(5);
    struct {
        int16_t Start;
        std::initializer_list<uint16_t> Keys;
        int16_t Result;
    } cases[] = {
        {3, {vkRight, kbEnter}, 1},   // wraps to the first of its row
        {1, {vkLeft, kbEnter}, 3},
        {4, {vkRight, kbEnter}, 6},   // skips the inactive entry
        {6, {vkRight, kbEnter}, 4},
    };
    for (const auto& c : cases) {
        m->SelectItemWithID(c.Start);
        Script(c.Keys);
        EXPECT_EQ(m->Choose(), c.Result) << c.Start;
    }
    m->DeactivateItem(6);   // row 1 now holds one entry: it does not move
    m->SelectItemWithID(4);
    Script({vkRight, vkLeft, kbEnter});
    EXPECT_EQ(m->Choose(), 4);
    delete m;
}

TEST_F(MenuTest, TypedValuesAltKeysAndStorage)
{
    EXPECT_EQ(AltKeyOf('F'), 0x121);
    // 0x181 is 385, the code the key decoder gives for left Alt+0. A character without an Alt key,
    // such as the minus sign, gives 0.
    EXPECT_EQ(AltKeyOf('0'), 0x181);
    EXPECT_EQ(AltKeyOf('-'), 0);
    EXPECT_EQ(CharOfAltKey(0x121), 'F');

    auto* t = new TimeEditItem("Time", 3);
    auto* s = new EditItem("Name", 2, 10, 10, t);
    auto* n = new LongEditItem("Num", 1, 4, s);
    Menue* m = new Menue(Point(0, 0), "", n);
    m->SetLongValue(1, 77);
    EXPECT_EQ(m->GetLongValue(1), 77);
    m->SetStringValue(2, "abc");
    EXPECT_EQ(*m->GetStringValue(2), "abc");
    // 3723 seconds are 1:02:03, so hours, minutes and seconds all take part in the sum below.
    m->SetTimeValue(3, 3723u);
    unsigned h, mi, sec;
    m->GetTimeValue(3)->GetTime(h, mi, sec);
    EXPECT_EQ(h * 3600 + mi * 60 + sec, 3723u);
    CheckRecorder checks;
    // Entry 2 holds text, so reading it as a number reports an unknown type. ID 9 does not exist
    // and fails earlier, at the item lookup.
    m->GetLongValue(2);
    EXPECT_EQ(checks.Last(), "Internal error: GenericMenue::GetLongValue: Unknown item type");
    m->GetLongValue(9);
    EXPECT_EQ(checks.Last(), "Check failed: Item != NULL");
    m->DeselectItemWithID(2);
    EXPECT_EQ(checks.Last(), "Precondition violated: SelectedItem && SelectedItem == ForcedItemWithID (ItemID)");

    // The previous exit key comes first in this call, but the stream holds the next exit key, 12,
    // before it.
    m->SetExitKeys(11, 12);
    MemoryStream st;
    m->Store(st);
    // Each key is 16 bits, low byte first: 0x15, 0x02 is 0x0215 = 533, the code of Down. The final
    // zero pair ends the list.
    const unsigned char keys[] = {0x15, 0x02, 0x14, 0x02, 12, 0, 11, 0, 0, 0};   // next, prev, next exit, prev exit, end
    // The keys are looked for at the very end of the stream, so any field stored after them would
    // shift this position.
    uint32_t at = st.GetSize() - sizeof keys;
    EXPECT_EQ(memcmp(st.GetBuf() + at, keys, sizeof keys), 0);
    // Storing left the position at the end; Load has to start from the first byte.
    st.Seek(0);
    Menue back(StreamableInit);
    back.Load(st);
    EXPECT_EQ(st.GetStatus(), stOk);
    EXPECT_EQ(back.ItemCount, 3);
    EXPECT_EQ(back.NextKey, vkDown);
    EXPECT_EQ(back.PrevExitKey, 11);
    delete m;
}

} // namespace
