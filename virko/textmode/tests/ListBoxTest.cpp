// The list box over a collection of lines, and the CRC-32 stream.
#include <gtest/gtest.h>
#include <string>

#include "virko/textmode/crc32.h"
#include "virko/textmode/listbox.h"
#include "virko/textmode/tests/fixture.h"

using namespace tmode;
using namespace tmode::test;

namespace {

// Runs a list box of strings on an in-memory screen and checks the stored CRC of small streamable
// objects. Lines supplies the drawing of one row; ListTest puts such a box into a window, and the
// tests compare Current and Top with the text and attributes that reach the screen. Keys go
// straight to HandleKey through Keys, or are queued with Script and read by Choose. The CRC tests
// need no window and use two tiny classes with known stored bytes.
class Lines : public ListBox<String> {
public:
    using ListBox<String>::ListBox;
    void DrawLine(int Index, int LX, int LY, uint16_t Attr) override
    {
        String s(*Coll->At(Index));
        // Padding works on the local string and not on the item in the collection. Filling the
        // full width matters when scrolling, since a shorter text would otherwise leave the end of
        // the previous one on the row.
        s.Pad(String::jLeft, static_cast<uint32_t>(Size.X));
        Win->Write(LX, LY, s, static_cast<uint8_t>(Attr));
    }
};

class ListTest : public FrameworkTest {
protected:
    ItemWindow* Win = nullptr;
    Lines* Box = nullptr;

    // A window (0,0)-(20,10) without frame holding one list box at (0,0).
    void Make(const char* Title, int Height, int Count)
    {
        Box = new Lines(Title, 7, Point(10, static_cast<short>(Height)));
        // A negative Count leaves the box without a collection, which is a different state from an
        // empty collection made with Count 0.
        if (Count >= 0) {
            auto* c = new Collection<String>(10, 10, 1);
            for (int i = 1; i <= Count; i++)
                c->Insert(new String(("Line " + std::to_string(i)).c_str()));
            Box->SetCollection(c);
        }
        Win = new ItemWindow(Rect(0, 0, 20, 10), wfVisible, 0, 0, Box);
        Win->Activate();
        Box->Draw();
    }
    void TearDown() override
    {
        // The window is deleted while the base fixture is still set up. Box was handed to the
        // window in Make and must not be deleted here as well.
        delete Win;
        FrameworkTest::TearDown();
    }
    // Calls HandleKey directly, without the loop in Choose, so Current and Top can be checked
    // between keys.
    void Keys(std::initializer_list<uint16_t> K)
    {
        for (uint16_t k : K) {
            uint16_t key = k;
            Box->HandleKey(key);
        }
    }
};

TEST_F(ListTest, EmptyListShowsBlankRowsAndStillAnswers)
{
    Make("", 4, -1);
    EXPECT_EQ(Box->Current, -1);
    for (int y = 0; y < 4; y++) {
        EXPECT_EQ(Screen->Row(y, 0, 10), std::string(10, ' '));
        EXPECT_EQ(Screen->Attr(0, y), 0x17);   // palette 0, index 3
    }
    // With no line to go to, movement keys must leave Current at -1. Enter still ends Choose with
    // the box's ID, 7.
    Keys({vkDown, vkEnd, vkPgDn});
    EXPECT_EQ(Box->Current, -1);
    Script({kbEnter});
    EXPECT_EQ(Box->Choose(), 7);
}

TEST_F(ListTest, MovementAtTheEdgesAndScrolling)
{
    Make("Title", 5, 10);   // a title row and 4 list rows
    EXPECT_EQ(Screen->Row(0, 0, 5), "Title");
    EXPECT_EQ(Screen->Row(1, 0, 10), "Line 1    ");
    EXPECT_EQ(Screen->Row(4, 0, 10), "Line 4    ");
    Keys({vkUp, vkPgUp});
    EXPECT_EQ(Box->Current, 0);
    // Four list rows show indices 0 to 3, so reaching index 3 needs no scrolling yet.
    Keys({vkDown, vkDown, vkDown});
    EXPECT_EQ(Box->Current, 3);
    EXPECT_EQ(Box->Top, 0);
    Keys({vkDown});   // from the fourth visible line: scrolls by one
    EXPECT_EQ(Box->Current, 4);
    EXPECT_EQ(Box->Top, 1);
    EXPECT_EQ(Screen->Row(1, 0, 10), "Line 2    ");
    EXPECT_EQ(Screen->Row(4, 0, 10), "Line 5    ");
    Keys({vkEnd});
    EXPECT_EQ(Box->Current, 9);
    EXPECT_EQ(Box->Top, 6);   // on the last visible row
    Keys({vkDown, vkPgDn});
    EXPECT_EQ(Box->Current, 9);
    Keys({vkPgUp});
    EXPECT_EQ(Box->Current, 5);   // Size.Y - 1 up
    Box->Goto(2);   // above the visible lines: on the first list row
    EXPECT_EQ(Box->Top, 2);
    EXPECT_EQ(Screen->Row(1, 0, 10), "Line 3    ");
    Keys({vkHome});
    EXPECT_EQ(Box->Current, 0);
    EXPECT_EQ(Box->Top, 0);
}

TEST_F(ListTest, CurrentLineColourFollowsTheState)
{
    Make("", 5, 3);   // no title: 5 list rows
    EXPECT_EQ(Screen->Row(4, 0, 10), std::string(10, ' '));
    EXPECT_EQ(Screen->Attr(0, 0), 0x71);   // the selected item of the active window: index 4
    // No Draw follows, so the new attribute shows that Deselect repaints the line itself.
    Box->Deselect();
    EXPECT_EQ(Screen->Attr(0, 0), 0x1E);   // current, not selected: index 6
    Box->Select();
    Keys({vkDown});
    EXPECT_EQ(Screen->Attr(0, 0), 0x17);
    EXPECT_EQ(Screen->Attr(0, 1), 0x71);
}

TEST_F(ListTest, HeightWidthDeleteAndReplace)
{
    Make("Title", 5, 4);
    // A box with a title refuses height 1 and keeps 5; height 2, the title and one list row, is
    // accepted.
    Box->SetHeight(1);
    EXPECT_EQ(Box->Size.Y, 5);
    Box->SetHeight(2);
    EXPECT_EQ(Box->Size.Y, 2);
    Box->SetWidth(3);
    EXPECT_EQ(Box->Size.X, 10);
    Box->SetWidth(12);
    EXPECT_EQ(Box->Size.X, 12);

    Box->Delete(0);   // the first of several: Current stays 0
    EXPECT_EQ(Box->Current, 0);
    EXPECT_EQ(*Box->GetCurrentItem(), "Line 2");
    // Three lines are left, so index 2 is the last one and no line below can move up into its
    // place.
    Box->Goto(2);
    Box->Delete(2);   // the current one: the line above becomes current
    EXPECT_EQ(Box->Current, 1);
    // Index 5 is past the two remaining lines, and the count must not change.
    Box->Delete(5);
    EXPECT_EQ(Box->GetCount(), 2);

    // The recorder must exist before the failing calls, as it catches their messages and lets the
    // test go on.
    CheckRecorder checks;
    String x("x"), y("y");   // refused: not taken over
    Box->Replace(5, &x);
    // The message holds the text of the checked condition, spacing included, so rewording that
    // condition breaks this comparison.
    EXPECT_EQ(checks.Last(), "Check failed: Index >= 0 && Index < GetCount ()");
    Lines bare("", 8, Point(5, 3));
    bare.Insert(&y);
    EXPECT_EQ(checks.Last(), "Check failed: Coll != NULL");
}

TEST_F(ListTest, RegisteredKeysEndTheLoopAndAreReadAgain)
{
    Make("", 4, 3);
    Box->AccelKey = 286;
    TheApp->RegisterKey(286);
    TheApp->RegisterKey(560);
    // Down moves to index 1. 286 is registered too, but it is the box's own AccelKey and does not
    // end the loop; 560 does. Had 286 ended it, GetKey below would return 286.
    Script({vkDown, 286, 560});
    EXPECT_EQ(Box->Choose(), 0);
    EXPECT_EQ(Box->Current, 1);
    EXPECT_EQ(TheApp->GetKey(), 560);
    Script({vkEsc});
    EXPECT_EQ(Box->Choose(), 0);
    // F10 accepts the box like Enter and returns its ID, whereas Esc gives 0.
    Script({vkF10});
    EXPECT_EQ(Box->Choose(), 7);
}

class Empty : public Streamable {
public:
    void Store(Stream&) const override {}
};

class Bytes3 : public Streamable {
public:
    void Store(Stream& S) const override { S.Write("abc", 3); }
};

TEST(CRC32Stream, UninvertedCRCOfStoredBytes)
{
    EXPECT_EQ(CRC32Table[0], 0x00000000u);
    EXPECT_EQ(CRC32Table[1], 0x77073096u);
    EXPECT_EQ(CRC32Table[255], 0x2D02EF8Du);
    EXPECT_EQ(CRC32(0, "abc", 3), 0xCA6598D0u);
    // The running value starts at 0 and is not inverted, unlike in the usual CRC-32 of zip files.
    // No input therefore gives 0, and leading zero bytes do not change the result.
    EXPECT_EQ(CRC32(0, "", 0), 0u);
    EXPECT_EQ(GetStoreCRC(Empty()), 0u);
    EXPECT_EQ(GetStoreCRC(Bytes3()), 0xCA6598D0u);
    String s("abc");   // a different class with other bytes: length, text, NUL
    EXPECT_NE(GetStoreCRC(s), 0xCA6598D0u);

    CRC32Stream twice;
    Bytes3().Store(twice);
    uint32_t once = twice.CRC;
    // The second Store continues from the first result instead of starting at 0. The position
    // stays 0 even after six bytes.
    Bytes3().Store(twice);
    EXPECT_NE(twice.CRC, once);
    EXPECT_EQ(twice.GetPos(), 0u);

    uint32_t crc = 0;
    // CRC32Byte also updates crc through its argument. Starting from 0, one byte simply selects
    // its table entry.
    EXPECT_EQ(CRC32Byte('a', crc), CRC32Table['a']);
    EXPECT_EQ(crc, CRC32(0, "a", 1));
}

} // namespace
