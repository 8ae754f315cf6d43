// Windows over an in-memory screen: frames, text, regions, stacking,
// activation, persistence and screen size changes.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "virko/textmode/tests/fixture.h"

using namespace tmode;
using namespace tmode::test;

namespace {

class WindowTest : public FrameworkTest {};

std::string Bytes(std::initializer_list<int> B)
{
    std::string s;
    for (int b : B)
        s += static_cast<char>(b);
    return s;
}

TEST_F(WindowTest, FrameHeaderFooterAndNumber)
{
    Window w(Rect(0, 0, 5, 3), wfFramed | wfVisible, 0, 0, 0);
    w.SetHeader("ab");
    EXPECT_EQ(Screen->Row(0, 0, 5), Bytes({0xDA, 'a', 'b', 0xC4, 0xBF}));
    EXPECT_EQ(Screen->Row(1, 0, 5), Bytes({0xB3, ' ', ' ', ' ', 0xB3}));
    EXPECT_EQ(Screen->Row(2, 0, 5), Bytes({0xC0, 0xC4, 0xC4, 0xC4, 0xD9}));
    EXPECT_EQ(Screen->Attr(0, 0), 0x17);   // inactive frame of palette 0
    EXPECT_EQ(Screen->Attr(1, 1), 0x17);   // normal text

    Window n(Rect(10, 0, 22, 3), wfFramed | wfVisible, 0, 3, 0);
    n.SetHeader("Hi");
    n.SetFooter("ft");
    // Interior 10: 4 left, "Hi", 4 right ending in the digit and one line.
    EXPECT_EQ(Screen->Row(0, 10, 22), Bytes({0xDA, 0xC4, 0xC4, 0xC4, 0xC4, 'H', 'i', 0xC4, 0xC4, '3', 0xC4, 0xBF}));
    EXPECT_EQ(Screen->Row(2, 10, 22), Bytes({0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xC4, 0xC4, 0xC4, 'f', 't', 0xC4, 0xD9}));
    n.SetHeader("a header longer than the interior");
    EXPECT_EQ(Screen->Row(0, 10, 22), std::string("\xDA") + "a header l" + "\xBF");
    n.SetNumber(0);
    n.SetHeader("");
    EXPECT_EQ(Screen->Row(0, 19, 22), Bytes({0xC4, 0xC4, 0xBF}));
}

TEST_F(WindowTest, TextIsClippedToTheInterior)
{
    Window w(Rect(0, 0, 10, 5), wfFramed | wfVisible, 0, 0, 0);
    EXPECT_EQ(XSize(w.IBounds), 8);
    EXPECT_EQ(YSize(w.IBounds), 3);
    w.Write(7, 0, String("abc"), 3);
    EXPECT_EQ(Screen->Row(1, 0, 10), Bytes({0xB3, ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'a', 0xB3}));
    w.Write(0, 3, String("below"), 3);   // row 3 is outside the interior
    EXPECT_EQ(Screen->Char(1, 4), 0xC4);
    w.Write(-1, 0, 'x', 3);
    w.Write(8, 0, 'x', 3);
    EXPECT_EQ(Screen->Char(0, 1), 0xB3);
    EXPECT_EQ(Screen->Char(9, 1), 0xB3);

    w.CWrite(0, 1, String("~F~ile"));
    EXPECT_EQ(Screen->Row(2, 1, 6), "File ");
    EXPECT_EQ(Screen->Attr(1, 2), 0x1E);   // emphasised (index 6)
    EXPECT_EQ(Screen->Attr(2, 2), 0x17);   // normal (index 3)

    w.ChangeAttr(0, 1, 2, 6);
    EXPECT_EQ(Screen->At(2, 2), 0x1E69);   // character kept, attribute changed
}

TEST_F(WindowTest, WritingAtTheCursorWithLineControl)
{
    Window w(Rect(0, 0, 10, 4), wfFramed | wfVisible, 0, 0, 0);
    w.Write(String("ab\ncd"), 3);
    EXPECT_EQ(Screen->Row(1, 1, 9), "ab      ");
    EXPECT_EQ(Screen->Row(2, 1, 9), "  cd    ");   // a line feed keeps the column
    w.Write(String("\r\nef"), 3);   // from the last row: the interior scrolls up
    EXPECT_EQ(Screen->Row(1, 1, 9), "  cd    ");
    EXPECT_EQ(Screen->Row(2, 1, 9), "ef      ");
    w.CWrite(String("~x~y"));
    EXPECT_EQ(Screen->Row(2, 1, 9), "efxy    ");
    EXPECT_EQ(Screen->Attr(3, 2), 0x1E);
    EXPECT_EQ(Screen->Attr(4, 2), 0x17);
}

TEST_F(WindowTest, SmallMovesRepaintOneRegionLargeMovesTwo)
{
    Window w(Rect(10, 5, 20, 10), wfFramed | wfVisible, 0, 0, 0);
    Screen->Regions.clear();
    w.MoveRel(Point(1, 0));
    ASSERT_EQ(Screen->Regions.size(), 1u);
    EXPECT_EQ(Screen->Regions[0].A.X, 10);
    EXPECT_EQ(Screen->Regions[0].B.X, 21);
    Screen->Regions.clear();
    w.MoveRel(Point(10, 0));
    ASSERT_EQ(Screen->Regions.size(), 2u);
    EXPECT_EQ(Screen->Regions[0].A.X, 11);
    EXPECT_EQ(Screen->Regions[1].A.X, 21);
    EXPECT_EQ(Screen->Char(21, 5), 0xDA);
    EXPECT_EQ(Screen->Char(11, 5), ' ');   // the root window shows through

    // A locked window collects one bounding region and sends it on Unlock.
    Screen->Regions.clear();
    w.LockCount++;
    w.Write(0, 0, 'a', 3);
    w.Write(5, 2, 'b', 3);
    EXPECT_TRUE(Screen->Regions.empty());
    w.Unlock();
    ASSERT_EQ(Screen->Regions.size(), 1u);
    EXPECT_EQ(Screen->Regions[0].A.X, 22);
    EXPECT_EQ(Screen->Regions[0].B.X, 28);
    EXPECT_EQ(Screen->Regions[0].A.Y, 6);
    EXPECT_EQ(Screen->Regions[0].B.Y, 9);
}

TEST_F(WindowTest, ActivationStackAndFrames)
{
    Window a(Rect(0, 0, 10, 5), wfFramed, 0, 0, 0);
    Window b(Rect(5, 2, 15, 7), wfFramed, 0, 0, 0);
    a.Activate();
    EXPECT_TRUE(a.IsActive());
    EXPECT_EQ(Screen->Char(0, 0), 0xC9);   // active: double line
    b.Activate();
    EXPECT_FALSE(a.IsActive());
    EXPECT_TRUE(b.IsActive());
    EXPECT_EQ(Screen->Char(0, 0), 0xDA);
    EXPECT_EQ(Screen->Char(5, 2), 0xC9);   // b is on top
    EXPECT_EQ(Background->TopWindow(), &b);
    b.Deactivate();
    EXPECT_TRUE(a.IsActive());
    EXPECT_EQ(Screen->Char(0, 0), 0xC9);
    EXPECT_EQ(Screen->Char(14, 6), 0xD9);   // b's corner: single line again
    EXPECT_EQ(Background->TopWindow(), &a);
    b.Activate();
    b.Hide();   // hiding the active window activates the next one of the stack
    EXPECT_TRUE(a.IsActive());
    EXPECT_FALSE(b.IsVisible());
    EXPECT_EQ(Screen->Char(14, 6), ' ');

    a.Highlight();
    EXPECT_EQ(Screen->Char(0, 0), 0xC9);
    EXPECT_EQ(Screen->Attr(0, 0), 0x1A);   // highlighted frame (index 2)
}

TEST_F(WindowTest, CursorFollowsTheActiveWindow)
{
    Window w(Rect(4, 3, 14, 8), wfFramed, 0, 0, 0);
    w.Activate();
    w.GotoXY(Point(2, 1));
    w.NormalCursor();
    EXPECT_EQ(Screen->CursorPos.X, 7);
    EXPECT_EQ(Screen->CursorPos.Y, 5);
    EXPECT_EQ(Screen->CursorShape, 1);
    w.SetCursorType(2);
    EXPECT_EQ(Screen->CursorShape, 2);
    CheckRecorder checks;
    w.CursorType = 7;
    w.SetCursor();
    EXPECT_EQ(checks.Last(), "Internal error: Window::SetCursor: Invalid cursortype");
}

TEST_F(WindowTest, StoredWindowsComeBackInvisibleUnlessMarked)
{
    Window w(Rect(2, 1, 6, 4), wfFramed | wfMovable, 2, 4, 0);
    w.SetHeader("H");
    w.Activate();
    MemoryStream s;
    s.Put(&w);
    // Class 48, screen size, number, flags (framed and movable), options, lock
    // count, outer and inner bounds.
    const std::string head = Bytes({48, 0, 80, 0, 25, 0, 4, 0, 0x01, 0x02, 0, 0, 0, 0, 2, 0, 1, 0, 6, 0, 4, 0,
                                    3, 0, 2, 0, 5, 0, 3, 0});
    ASSERT_GE(s.GetSize(), head.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.GetBuf()), head.size()), head);
    // The cells at the end: 4 x 3 cells, 24 bytes.
    uint32_t cellStart = s.GetSize() - 24;
    EXPECT_EQ(s.GetBuf()[cellStart - 2], 24);
    EXPECT_EQ(s.GetBuf()[cellStart], 0xC9);   // stored while active: double frame
    s.Seek(0);
    Streamable* o = s.Get();
    ASSERT_NE(o, nullptr);
    auto* back = static_cast<Window*>(o);
    EXPECT_FALSE(back->IsVisible());
    EXPECT_FALSE(back->IsActive());
    EXPECT_EQ(back->Header, "H");
    EXPECT_EQ(back->Number, 4);
    EXPECT_EQ(back->PaletteNum, 2);
    delete back;

    w.Flags |= wfShowLoaded;
    MemoryStream s2;
    s2.Put(&w);
    EXPECT_EQ(s2.GetBuf()[8], 0x0D);   // bit 3 stored with bit 2
    s2.Seek(0);
    o = s2.Get();
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(static_cast<Window*>(o)->IsVisible());
    EXPECT_FALSE(static_cast<Window*>(o)->IsActive());
    delete o;

    // Damaged records: a cell count that does not match the bounds.
    MemoryStream bad;
    bad.Write(s.GetBuf(), s.GetSize());
    bad.GetBuf()[cellStart - 2] = 200;
    bad.Seek(0);
    o = bad.Get();
    EXPECT_NE(bad.GetStatus(), stOk);
    if (o) {
        EXPECT_FALSE(static_cast<Window*>(o)->IsVisible());   // left empty, off the screen
        delete o;
    }
}

TEST_F(WindowTest, ScreenSizeChangeMovesAndRecentresWindows)
{
    Window far(Rect(70, 20, 78, 24), wfFramed | wfVisible, 0, 0, 0);
    Window mid(Rect(0, 0, 10, 4), wfFramed | wfVisible, 0, 0, 0);
    mid.SetOption(3);
    EXPECT_EQ(mid.OBounds.A.X, 35);
    EXPECT_EQ(mid.OBounds.A.Y, 10);
    Broadcast(new Event(evScreenSizeChange, static_cast<Object*>(new RectObject(Rect(0, 0, 60, 16)))));
    EXPECT_EQ(XSize(Background->OBounds), 60);
    EXPECT_EQ(far.OBounds.A.X, 59);   // the left edge on the new last column
    EXPECT_EQ(far.OBounds.A.Y, 15);
    EXPECT_EQ(mid.OBounds.A.X, 25);
    EXPECT_EQ(mid.OBounds.A.Y, 6);
}

TEST_F(WindowTest, KeyboardMoveAndResize)
{
    Window w(Rect(10, 5, 20, 8), wfFramed | wfMovable | wfResizable, 0, 0, 0);
    w.Activate();
    Script({vkRight, vkRight, vkDown, vkEsc});
    w.MoveResize();
    EXPECT_EQ(w.OBounds.A.X, 10);
    EXPECT_EQ(w.OBounds.A.Y, 5);
    Script({vkRight, vkCtrlUp, vkCtrlRight, kbEnter});
    w.MoveResize();
    EXPECT_EQ(w.OBounds.A.X, 11);
    EXPECT_EQ(YSize(w.OBounds), 3);   // height 3 is the framed minimum
    EXPECT_EQ(XSize(w.OBounds), 11);
    EXPECT_FALSE(w.Flags & wfHighlighted);

    Window fixed(Rect(30, 5, 40, 8), wfFramed, 0, 0, 0);
    fixed.Activate();
    Script({vkRight, kbEnter});
    fixed.MoveResize();   // neither movable nor resizable: no keys are read
    EXPECT_EQ(fixed.OBounds.A.X, 30);
    EXPECT_EQ(Keys->Script.size(), 2u);
    Keys->Script.clear();

    Window edge(Rect(0, 0, 5, 3), wfFramed | wfMovable, 0, 0, 0);
    edge.Activate();
    Script({vkLeft, vkUp, kbEnter});
    edge.MoveResize();   // the desktop's edge stops it
    EXPECT_EQ(edge.OBounds.A.X, 0);
    EXPECT_EQ(edge.OBounds.A.Y, 0);
}

TEST_F(WindowTest, ChecksOnBadUse)
{
    CheckRecorder checks;
    Window w(Rect(0, 0, 2, 2), wfFramed, 0, 0, 0);
    EXPECT_EQ(checks.Last(), "Check failed: IBounds.Chars () > 0");
    Window v(Rect(0, 0, 4, 4), wfFramed, 0, 0, 0);
    v.PutBeneath(v);
    EXPECT_EQ(checks.Last(), "Precondition violated: &W != this && &W != Background");
    v.PutCells(0, 4, nullptr, 1);
    EXPECT_EQ(checks.Last(), "Precondition violated: Y < OBounds.YSize ()");
    v.PutCell(0, 4, 0);
    EXPECT_EQ(checks.Last(), "Precondition violated: Offset < VirtualScreenSize");
}

} // namespace
