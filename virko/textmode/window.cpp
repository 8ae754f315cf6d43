// Windows: cell buffers, frames, text output, stacking, activation and the
// composition of screen regions from all windows.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "virko/check.h"
#include "virko/textmode/tmode.h"

namespace tmode {

// Guards the stacking order and the composition of the screen. It has to be recursive: Activate
// holds it while MakeActive calls Update and SetCursor, which lock it again.
std::recursive_mutex WindowLock;
// Start of the ring that links the windows by WindowNode. Next leads from here to the lowest
// window and on upwards, and the node before this one is the topmost window. While it is null,
// Update draws nothing.
RootWindow* Background = nullptr;
Screen* Scr = nullptr;

namespace {

const uint8_t SingleFrame[11] = {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3, 0xC3, 0xB4, 0xC2, 0xC1, 0xC5};
const uint8_t DoubleFrame[11] = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA, 0xCC, 0xB9, 0xCB, 0xCA, 0xCA};
// Indices that apply to both frame tables alike, so the drawing code picks a table once and then
// uses the same index for either style.
enum { fTL, fTR, fBL, fBR, fH, fV };

void WinCheck(const char* Kind, const char* Expr, bool Failed, int Line)
{
    if (Failed)
        Check(Kind, Expr, 1, "window", Line);
}

bool ScreenOk()
{
    // Update depends on this test, since it would otherwise call DisplayBuffer through a null
    // pointer.
    if (Scr == nullptr) {
        Check(CheckKindText[ckPrecondition], "Scr != 0", 1, "screen", __LINE__);
        return false;
    }
    return true;
}

} // namespace

uint16_t Window::Attr(uint16_t Index, char C) const
{
    // A cell holds the attribute in its high byte and the character in its low byte. Without
    // palettes the attribute is 07, so 'A' gives 0x0741. Callers that need the colour alone mask
    // with 0xFF00.
    if (!Palettes)
        return static_cast<uint16_t>(0x0700 | static_cast<uint8_t>(C));
    return Palettes->GetAttr(PaletteNum, Index, C);
}

void Window::Init(const Rect& Bounds)
{
    // The B corner lies just outside the rectangle. A framed window from 0,0 to 10,5 gets an
    // interior from 1,1 to 9,4, which is 8 columns by 3 rows.
    OBounds = IBounds = Bounds;
    if (IsFramed()) {
        IBounds.A.X++;
        IBounds.A.Y++;
        IBounds.B.X--;
        IBounds.B.Y--;
    }
}

Window::Window(const Rect& Bounds, uint16_t aFlags, uint16_t aPaletteNum, uint16_t aNumber, int16_t aLockCount)
    : Number(aNumber), Flags(aFlags), LockCount(aLockCount), PaletteNum(aPaletteNum), WindowNode(this),
      ThreadNode(this)
{
    Init(Bounds);
    WinCheck(CheckKindText[ckCheckFailed], "IBounds.Chars () > 0", Chars(IBounds) <= 0, __LINE__);
    // At least one cell is allocated even for empty bounds, so Buffer is a valid array for the
    // rest of the object's life.
    int n = Chars(OBounds) > 0 ? Chars(OBounds) : 1;
    Buffer = new uint16_t[n]();
    VirtualScreenSize = static_cast<uint16_t>(n);
    {
        std::lock_guard<std::recursive_mutex> lock(WindowLock);
        // The place before Background is the end of the ring, so a new window starts on top of the
        // others.
        if (Background && Background != this)
            WindowNode.InsertBefore(&Background->WindowNode);
    }
    // The lock joins frame and interior into one screen update, made by Unlock if the window is
    // visible.
    LockCount++;
    Window::DrawFrame();
    Window::Clear();
    Unlock();
}

// Leaves the window out of the ring and without cells of its own; Load or the RootWindow
// constructor has to supply both.
Window::Window(StreamableInitMarker) : WindowNode(this), ThreadNode(this) {}

Window::~Window()
{
    // Hiding comes while the window is still linked, so that the area behind it is repainted and,
    // if it was active, another window can take over. Unlinking then keeps Update from reaching
    // the deleted cells.
    if (this != Background)
        Hide();
    {
        std::lock_guard<std::recursive_mutex> lock(WindowLock);
        ThreadNode.Unlink();
        WindowNode.Unlink();
    }
    delete[] Buffer;
}

Streamable* Window::Build()
{
    return new Window(StreamableInit);
}

// --- cells and regions ------------------------------------------------------

void Window::PutCell(int X, int Y, uint16_t Cell)
{
    // X and Y count from the outer corner, frame included, and the rows lie one after another: in
    // a window 10 columns wide, column 3 of row 2 is cell 23.
    int offset = X + Y * XSize(OBounds);
    bool ok = X >= 0 && Y >= 0 && offset < VirtualScreenSize;
    WinCheck(CheckKindText[ckPrecondition], "Offset < VirtualScreenSize", !ok, __LINE__);
    if (!ok)
        return;
    Buffer[offset] = Cell;
    // MarkDirty expects screen coordinates, hence the added window corner.
    MarkDirty(Rect(static_cast<short>(X + OBounds.A.X), static_cast<short>(Y + OBounds.A.Y),
                   static_cast<short>(X + OBounds.A.X + 1), static_cast<short>(Y + OBounds.A.Y + 1)));
}

void Window::PutCells(int X, int Y, const uint16_t* Cells, int Count)
{
    bool ok = Y >= 0 && Y < YSize(OBounds);
    WinCheck(CheckKindText[ckPrecondition], "Y < OBounds.YSize ()", !ok, __LINE__);
    // A start left of the window drops the whole run. Only the right end is clipped.
    if (!ok || X < 0)
        return;
    if (Count > XSize(OBounds) - X)
        Count = XSize(OBounds) - X;
    if (Count <= 0)
        return;
    memcpy(Buffer + Y * XSize(OBounds) + X, Cells, static_cast<size_t>(Count) * 2);
    MarkDirty(Rect(static_cast<short>(X + OBounds.A.X), static_cast<short>(Y + OBounds.A.Y),
                   static_cast<short>(X + OBounds.A.X + Count), static_cast<short>(Y + OBounds.A.Y + 1)));
}

void Window::MarkDirty(const Rect& R)
{
    // Nothing has to be remembered for a hidden window, because Show repaints all of its area.
    if (!IsVisible())
        return;
    if (LockCount > 0) {
        if (Flags & wfDirty) {
            // One rectangle collects all changes: after 0,0-2,1 and 5,3-6,4 it is 0,0-6,4,
            // including cells between them that did not change.
            DirtyRect = Union(DirtyRect, R);
        } else {
            DirtyRect = R;
            Flags |= wfDirty;
        }
        return;
    }
    Update(R);
}

void Window::Unlock()
{
    // Counterpart of each LockCount++. Locks nest, and only the call that brings the count to 0
    // paints what was collected.
    LockCount--;
    if (LockCount <= 0) {
        LockCount = 0;
        if ((Flags & wfDirty) && IsVisible()) {
            Flags &= ~wfDirty;
            Update(DirtyRect);
        }
    }
}

void Update(const Rect& R0)
{
    if (!Background || !ScreenOk())
        return;
    // Clipping to the background keeps the copies below, and the rectangle given to the screen,
    // inside the visible area.
    Rect R = Intersection(R0, Background->OBounds);
    if (IsEmpty(R))
        return;
    std::vector<uint16_t> buf(static_cast<size_t>(Chars(R)));
    std::lock_guard<std::recursive_mutex> lock(WindowLock);
    _ListNode* n = &Background->WindowNode;
    // Goes from the background upwards, each window copying its cells over those beneath it, so
    // that the topmost window wins. The screen receives the finished result in a single call, with
    // no intermediate state visible.
    do {
        static_cast<Window*>(n->Contents)->DrawInto(R, buf.data());
        n = n->Next;
    } while (n != &Background->WindowNode);
    Scr->DisplayBuffer(R, buf.data());
}

void Window::DrawInto(const Rect& R, uint16_t* Buf)
{
    if (!IsVisible())
        return;
    Rect I = Intersection(R, OBounds);
    if (IsEmpty(I))
        return;
    // This copy already covers the whole pending area, so the later Unlock need not paint it
    // again.
    if ((Flags & wfDirty) && Contains(I, DirtyRect))
        Flags &= ~wfDirty;
    int ow = XSize(OBounds), rw = XSize(R), n = XSize(I);
    // Copies row by row between two buffers of different width. With R from 10,5 to 30,15 and a
    // window from 20,8 to 40,20, the common part starts at 20,8: its first row goes from cell 0 of
    // the window to cell 3 * 20 + 10 = 70 of Buf, 10 cells long.
    for (int y = I.A.Y; y < I.B.Y; y++)
        memcpy(Buf + (y - R.A.Y) * rw + (I.A.X - R.A.X), Buffer + (y - OBounds.A.Y) * ow + (I.A.X - OBounds.A.X),
               static_cast<size_t>(n) * 2);
}

void Window::Redraw()
{
    std::lock_guard<std::recursive_mutex> lock(WindowLock);
    Update(OBounds);
}

Window* Window::Above() const
{
    _ListNode* n = WindowNode.Next;
    // Reaching the background again means the ring has been passed through once and this window is
    // the topmost.
    return Background && n == &Background->WindowNode ? nullptr : static_cast<Window*>(n->Contents);
}

Window* Window::Below() const
{
    _ListNode* n = WindowNode.Prev;
    return Background && n == &Background->WindowNode ? nullptr : static_cast<Window*>(n->Contents);
}

Window* Window::FindVisible() const
{
    // Looks upwards only, so visible windows beneath this one are not found.
    for (Window* w = Above(); w; w = w->Above())
        if (w->IsVisible())
            return w;
    return nullptr;
}

Rect GetDesktop()
{
    // What menu bar and status line leave free: on 80 by 25 with both present, the rows from 1 up
    // to but not including 24.
    Rect r = Background ? Background->OBounds : Rect(0, 0, 80, 25);
    if (App && App->MenuBar)
        r.A.Y++;
    if (App && App->StatLine)
        r.B.Y--;
    return r;
}

// --- frame -----------------------------------------------------------------

uint16_t Window::GetFrameAttr() const
{
    // Highlighting takes precedence over the active state.
    return Attr((Flags & wfHighlighted) ? 2 : IsActive() ? 1 : 0, ' ');
}

void Window::DrawHeader()
{
    if (!IsFramed())
        return;
    LockCount++;
    const uint8_t* f = (Flags & (wfActive | wfHighlighted)) ? DoubleFrame : SingleFrame;
    uint16_t a = GetFrameAttr() & 0xFF00;
    int width = XSize(IBounds);
    String h = Header;
    if (static_cast<int>(h.GetLength()) > width)
        h.Truncate(static_cast<uint32_t>(width > 0 ? width : 0));
    int len = static_cast<int>(h.GetLength());
    // Centres the header, with an odd column going to the right: width 20 and 5 characters give 7
    // on the left and 8 on the right.
    int left = (width - len) / 2, right = width - len - left;
    std::vector<uint16_t> row;
    for (int i = 0; i < left; i++)
        row.push_back(a | f[fH]);
    for (int i = 0; i < len; i++)
        row.push_back(a | static_cast<uint8_t>(h[static_cast<uint32_t>(i)]));
    for (int i = 0; i < right; i++)
        row.push_back(a | f[fH]);
    // The digit replaces the second cell from the right. Requiring more than 2 free cells there
    // keeps it clear of the header text; numbers outside 1 to 9 are not shown.
    if (Number >= 1 && Number <= 9 && right > 2)
        row[row.size() - 2] = a | static_cast<uint8_t>('0' + Number);
    if (!row.empty())
        PutCells(1, 0, row.data(), static_cast<int>(row.size()));
    Unlock();
}

void Window::DrawFooter()
{
    if (!IsFramed())
        return;
    LockCount++;
    int width = XSize(IBounds);
    if (width != 0) {
        const uint8_t* f = (Flags & (wfActive | wfHighlighted)) ? DoubleFrame : SingleFrame;
        uint16_t a = GetFrameAttr() & 0xFF00;
        String t = Footer;
        // One column stays reserved for the frame character that follows the text, so the footer
        // sits at the right with one cell after it.
        if (static_cast<int>(t.GetLength()) > width - 1)
            t.Truncate(static_cast<uint32_t>(width - 1));
        int len = static_cast<int>(t.GetLength());
        std::vector<uint16_t> row;
        for (int i = 0; i < width - len - 1; i++)
            row.push_back(a | f[fH]);
        for (int i = 0; i < len; i++)
            row.push_back(a | static_cast<uint8_t>(t[static_cast<uint32_t>(i)]));
        row.push_back(a | f[fH]);
        PutCells(1, YSize(OBounds) - 1, row.data(), static_cast<int>(row.size()));
    }
    Unlock();
}

void Window::DrawFrame()
{
    if (!IsFramed())
        return;
    const uint8_t* f = (Flags & (wfActive | wfHighlighted)) ? DoubleFrame : SingleFrame;
    uint16_t a = GetFrameAttr() & 0xFF00;
    int w = XSize(OBounds), h = YSize(OBounds);
    // Each side of the frame has a lock of its own, so an otherwise unlocked window repaints four
    // narrow strips. A single lock would merge them into a rectangle as large as the window. If
    // the caller holds a lock, they merge there.
    LockCount++;
    PutCell(0, 0, a | f[fTL]);
    PutCell(w - 1, 0, a | f[fTR]);
    DrawHeader();
    Unlock();
    LockCount++;
    PutCell(0, h - 1, a | f[fBL]);
    PutCell(w - 1, h - 1, a | f[fBR]);
    DrawFooter();
    Unlock();
    LockCount++;
    for (int y = 1; y < h - 1; y++)
        PutCell(0, y, a | f[fV]);
    Unlock();
    LockCount++;
    for (int y = 1; y < h - 1; y++)
        PutCell(w - 1, y, a | f[fV]);
    Unlock();
}

// --- interior ----------------------------------------------------------------

void Window::Clear()
{
    uint16_t fill = Attr(FillAttr, static_cast<char>(FillChar));
    int ow = XSize(OBounds);
    int fx = IBounds.A.X - OBounds.A.X, fy = IBounds.A.Y - OBounds.A.Y;
    for (int y = 0; y < YSize(IBounds); y++)
        for (int x = 0; x < XSize(IBounds); x++)
            Buffer[(y + fy) * ow + x + fx] = fill;
    // The text cursor returns to the interior's first cell, so the next Write without a position
    // starts at the top.
    Cursor = Point(0, 0);
    MarkDirty(OBounds);
}

void Window::DrawInterior()
{
    // Resize, SetPalette and ScreenSizeChanged call this to rebuild the contents; at this level
    // that means an empty interior, and text written before is gone.
    Clear();
}

void Window::ScrollUp()
{
    uint16_t fill = Attr(FillAttr, static_cast<char>(FillChar));
    int ow = XSize(OBounds), iw = XSize(IBounds), ih = YSize(IBounds);
    int fx = IBounds.A.X - OBounds.A.X, fy = IBounds.A.Y - OBounds.A.Y;
    // Runs from the top down, so each row is read before it is overwritten. ScrollDown needs the
    // opposite direction for the same reason.
    for (int y = 0; y < ih - 1; y++)
        memcpy(Buffer + (y + fy) * ow + fx, Buffer + (y + 1 + fy) * ow + fx, static_cast<size_t>(iw) * 2);
    for (int x = 0; x < iw; x++)
        Buffer[(ih - 1 + fy) * ow + x + fx] = fill;
    MarkDirty(IBounds);
}

void Window::ScrollDown()
{
    uint16_t fill = Attr(FillAttr, static_cast<char>(FillChar));
    int ow = XSize(OBounds), iw = XSize(IBounds), ih = YSize(IBounds);
    int fx = IBounds.A.X - OBounds.A.X, fy = IBounds.A.Y - OBounds.A.Y;
    for (int y = ih - 1; y > 0; y--)
        memcpy(Buffer + (y + fy) * ow + fx, Buffer + (y - 1 + fy) * ow + fx, static_cast<size_t>(iw) * 2);
    for (int x = 0; x < iw; x++)
        Buffer[fy * ow + x + fx] = fill;
    MarkDirty(IBounds);
}

int Window::MinXSize() const
{
    // A frame takes two cells, so 3 leaves one cell of interior. MoveResize does not shrink below
    // this.
    return IsFramed() ? 3 : 2;
}

int Window::MinYSize() const
{
    return IsFramed() ? 3 : 2;
}

void Window::SetPalette(uint16_t P)
{
    if (P == PaletteNum)
        return;
    PaletteNum = P;
    // Cells contain finished attributes, so a new palette shows only after they are written again.
    // The lock makes that one update.
    LockCount++;
    DrawFrame();
    DrawInterior();
    Unlock();
}

void Window::SetNumber(uint16_t N)
{
    if (N == Number)
        return;
    // The header changes only if the old or the new number is shown: 5 to 12 removes a digit and
    // redraws, 12 to 15 does not.
    bool redraw = (Number >= 1 && Number <= 9) || (N >= 1 && N <= 9);
    Number = N;
    if (redraw)
        DrawHeader();
}

void Window::SetHeader(const String& S)
{
    Header = S;
    DrawHeader();
}

void Window::SetFooter(const String& S)
{
    Footer = S;
    DrawFooter();
}

void Window::Absolute(Point& P) const
{
    // Goes from interior to screen coordinates; Relative is the exact inverse.
    P.X = static_cast<short>(P.X + IBounds.A.X);
    P.Y = static_cast<short>(P.Y + IBounds.A.Y);
}

void Window::Relative(Point& P) const
{
    P.X = static_cast<short>(P.X - IBounds.A.X);
    P.Y = static_cast<short>(P.Y - IBounds.A.Y);
}

// --- text --------------------------------------------------------------------

void Window::Write(int X, int Y, const String& S, uint8_t A)
{
    if (S.IsEmpty() || Y >= YSize(IBounds) || X < 0 || Y < 0)
        return;
    int n = static_cast<int>(S.GetLength());
    if (n > XSize(IBounds) - X)
        n = XSize(IBounds) - X;
    // The cell array on the stack holds 256 entries, so longer text is cut there even in a wider
    // window.
    if (n > 256)
        n = 256;
    if (n <= 0)
        return;
    uint16_t cells[256];
    uint16_t a = Attr(A) & 0xFF00;
    for (int i = 0; i < n; i++)
        cells[i] = a | static_cast<uint8_t>(S[static_cast<uint32_t>(i)]);
    // Positions given to Write count from the interior, those of PutCells from the outer corner. A
    // frame makes a difference of one in both directions.
    int f = IsFramed() ? 1 : 0;
    PutCells(X + f, Y + f, cells, n);
}

void Window::Write(int X, int Y, char C, uint8_t A)
{
    if (X < 0 || Y < 0 || X >= XSize(IBounds) || Y >= YSize(IBounds))
        return;
    int f = IsFramed() ? 1 : 0;
    PutCell(X + f, Y + f, Attr(A, C));
}

void Window::CWrite(int X, int Y, const String& S)
{
    if (Y >= YSize(IBounds) || S.IsEmpty() || X < 0 || Y < 0)
        return;
    uint16_t cells[512];
    int n = 0;
    uint8_t a = 3;
    for (uint32_t i = 0; i < S.GetLength() && n < 512 && X + n < XSize(IBounds); i++) {
        char c = S[i];
        if (c == '~') {
            // A "~" switches between attributes 3 and 6 and takes no column, which is why n, and
            // not i, gives the position: "a~b~c" fills three cells, with "b" in attribute 6.
            a = a == 3 ? 6 : 3;
            continue;
        }
        cells[n++] = Attr(a, c);
    }
    if (n == 0)
        return;
    int f = IsFramed() ? 1 : 0;
    PutCells(X + f, Y + f, cells, n);
}

namespace {

// Text at the cursor: "\r" and "\n" move it, "~" switches emphasis when
// Emphasis is set.
void WriteAtCursor(Window& W, const String& S, uint8_t A, bool Emphasis)
{
    // Holds back painting until the whole text is written, even if it scrolls several times.
    W.LockCount++;
    String piece;
    // The text since the last control character is written in one piece. The cursor advances by
    // its full length, even where Write clipped it; lines do not wrap.
    auto flush = [&] {
        if (!piece.IsEmpty()) {
            W.Write(W.Cursor.X, W.Cursor.Y, piece, A);
            W.Cursor.X = static_cast<short>(W.Cursor.X + piece.GetLength());
            piece = "";
        }
    };
    for (uint32_t i = 0; i < S.GetLength(); i++) {
        char c = S[i];
        if (c == '\r' || c == '\n') {
            // Pending text has to go out first, because it belongs at the cursor position before
            // the move.
            flush();
            if (c == '\r') {
                W.Cursor.X = 0;
            } else {
                W.Cursor.Y++;
                // On the last row the contents scroll and the cursor stays there. "\n" alone keeps
                // the column; "\r\n" starts a new line at column 0.
                if (W.Cursor.Y >= YSize(W.IBounds)) {
                    W.ScrollUp();
                    W.Cursor.Y--;
                }
            }
        } else if (c == '~' && Emphasis) {
            // flush uses the current A, so the text collected so far must be written before A
            // changes.
            flush();
            A = A == 3 ? 6 : 3;
        } else {
            piece += c;
        }
    }
    flush();
    W.Unlock();
}

} // namespace

void Window::Write(const String& S, uint8_t A)
{
    WriteAtCursor(*this, S, A, false);
}

void Window::CWrite(const String& S)
{
    WriteAtCursor(*this, S, 3, true);
}

void Window::ChangeAttr(int X, int Y, int Count, uint8_t A)
{
    int f = IsFramed() ? 1 : 0;
    X += f;
    Y += f;
    bool ok = Y >= 0 && Y < YSize(OBounds);
    WinCheck(CheckKindText[ckPrecondition], "Y < OBounds.YSize ()", !ok, __LINE__);
    if (!ok || X < 0)
        return;
    if (Count > XSize(OBounds) - X)
        Count = XSize(OBounds) - X;
    if (Count < 1)
        return;
    uint16_t a = Attr(A, 0) & 0xFF00;
    uint16_t* p = Buffer + Y * XSize(OBounds) + X;
    for (int i = 0; i < Count; i++)
        p[i] = static_cast<uint16_t>(a | (p[i] & 0xFF));
    MarkDirty(Rect(static_cast<short>(X + OBounds.A.X), static_cast<short>(Y + OBounds.A.Y),
                   static_cast<short>(X + OBounds.A.X + Count), static_cast<short>(Y + OBounds.A.Y + 1)));
}

// --- position, size, stacking -----------------------------------------------------

void Window::MoveRel(const Point& D)
{
    std::lock_guard<std::recursive_mutex> lock(WindowLock);
    // The old area is needed afterwards to repaint what the window uncovers. The cells themselves
    // stay as they are, since they are addressed relative to the window.
    Rect old = OBounds;
    Move(OBounds, D.X, D.Y);
    Move(IBounds, D.X, D.Y);
    if (IsVisible()) {
        // A short move paints old and new place as one rectangle: for 1,0 that is just one column
        // more than the window. For longer moves the joined rectangle can take in much that did
        // not change, so the two places are painted separately.
        if (abs(D.X) + abs(D.Y) > 4) {
            Update(old);
            Update(OBounds);
        } else {
            Update(Union(old, OBounds));
        }
    }
}

void Window::MoveAbs(const Point& P)
{
    // From corner 10,5 to target 4,6 this is a move by -6,1.
    MoveRel(Point(static_cast<short>(P.X - OBounds.A.X), static_cast<short>(P.Y - OBounds.A.Y)));
}

void Window::Resize(const Rect& R)
{
    std::lock_guard<std::recursive_mutex> lock(WindowLock);
    LockCount++;
    Rect old = OBounds;
    Init(R);
    int n = Chars(OBounds) > 0 ? Chars(OBounds) : 1;
    // The old cells are discarded, and DrawFrame and DrawInterior fill the new array. Contents
    // that DrawInterior does not rebuild are lost.
    delete[] Buffer;
    Buffer = new uint16_t[n]();
    VirtualScreenSize = static_cast<uint16_t>(n);
    DrawFrame();
    DrawInterior();
    // Takes in the old bounds as well, so that an area given up by shrinking shows what lies
    // behind it.
    if (IsVisible())
        Update(Union(old, OBounds));
    // The update above has painted everything, so the pending mark is dropped before Unlock could
    // paint it a second time.
    Flags &= ~wfDirty;
    Unlock();
}

void Window::SetOption(uint16_t O)
{
    uint16_t old = Options;
    Options = O;
    // The two low bits select the centring. The window moves only when they change, so setting
    // other options leaves its position alone.
    if ((old & 3) != (O & 3) && Background) {
        Rect r = OBounds;
        Center(r, Background->OBounds, O);
        MoveAbs(r.A);
    }
}

void Window::AdjustToScreen(const Point& Saved)
{
    if (!Background)
        return;
    // Saved is the screen size at the time of storing. On a screen of the same size the stored
    // position still holds; otherwise a centred window is centred anew.
    if ((Saved.X != XSize(Background->OBounds) || Saved.Y != YSize(Background->OBounds)) && (Options & 3)) {
        Rect r = OBounds;
        Center(r, Background->OBounds, Options);
        MoveAbs(r.A);
    }
}

void Window::PutOnTop()
{
    // The topmost window is the one whose Next is the background; it needs no change and no
    // repaint.
    if (!Background || WindowNode.Next == &Background->WindowNode)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(WindowLock);
        WindowNode.InsertBefore(&Background->WindowNode);
    }
    Update(OBounds);
}

void Window::PutBeneath(Window& W)
{
    // Beneath the background has no meaning in this ring: the place before its node is the top of
    // the stack.
    bool bad = &W == this || &W == Background;
    WinCheck(CheckKindText[ckPrecondition], "&W != this && &W != Background", bad, __LINE__);
    if (bad)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(WindowLock);
        WindowNode.InsertBefore(&W.WindowNode);
    }
    Update(OBounds);
}

void Window::Show()
{
    if (IsVisible())
        return;
    Flags |= wfVisible;
    Update(OBounds);
}

void Window::Hide()
{
    if (!IsVisible())
        return;
    // Cleared before Deactivate, so the frame drawn there for the inactive state does not reach
    // the screen. The last Update then shows what was behind the window.
    Flags &= ~wfVisible;
    if (IsActive())
        Deactivate();
    Update(OBounds);
}

void Window::SetState(uint16_t S)
{
    // Only bits 2 and 4 count: 2 alone activates, 4 alone shows without activating. Load passes
    // the stored state through here.
    switch (S & 6) {
    case 0: Hide(); break;
    case 2: Activate(); break;
    case 4: Show(); break;
    default:
        Flags |= wfVisible;
        Activate();
        break;
    }
}

void Window::Highlight()
{
    Flags |= wfHighlighted;
    DrawFrame();
}

void Window::Unhighlight()
{
    Flags &= ~wfHighlighted;
    DrawFrame();
}

// --- activation and cursor ----------------------------------------------------

void Window::MakeInactive()
{
    // Changes the flag and the frame only. The list of the thread's windows is kept up by Activate
    // and Deactivate, which are the calls to use from outside.
    WinCheck(CheckKindText[ckPrecondition], "IsActive ()", !IsActive(), __LINE__);
    Flags &= ~wfActive;
    DrawFrame();
}

void Window::MakeActive()
{
    WinCheck(CheckKindText[ckPrecondition], "!IsActive ()", IsActive(), __LINE__);
    LockCount++;
    Flags |= wfActive;
    DrawFrame();
    // An active window belongs on top. If it is not there yet, it is moved and painted in full; if
    // it is, it need only become visible.
    if (Background && WindowNode.Next != &Background->WindowNode) {
        WindowNode.InsertBefore(&Background->WindowNode);
        Flags |= wfVisible;
        Update(OBounds);
    } else if (!IsVisible()) {
        Show();
    }
    // Has to follow the setting of wfActive, since SetCursor does nothing for an inactive window.
    SetCursor();
    Unlock();
}

void Window::Activate()
{
    if (IsActive())
        return;
    std::lock_guard<std::recursive_mutex> lock(WindowLock);
    Window* prev = nullptr;
    if (CurThread && CurThread->Windows.Prev != &CurThread->Windows) {
        // The last window in the thread's list is the one activated most recently. Its lock holds
        // back the repainting of its frame until the new window is in place.
        prev = CurThread->Windows.PrevNode()->Item();
        prev->LockCount++;
        if (prev->IsActive())
            prev->MakeInactive();
    }
    if (CurThread)
        ThreadNode.InsertBefore(&CurThread->Windows);
    MakeActive();
    if (prev)
        prev->Unlock();
}

void Window::Deactivate()
{
    if (!IsActive())
        return;
    std::lock_guard<std::recursive_mutex> lock(WindowLock);
    // Unlinked first, so that the last entry of the list is now the window to return to.
    // MakeActive brings that one to the top.
    ThreadNode.Unlink();
    MakeInactive();
    if (CurThread && CurThread->Windows.Prev != &CurThread->Windows) {
        Window* top = CurThread->Windows.PrevNode()->Item();
        if (!top->IsActive())
            top->MakeActive();
    }
}

void Window::SetCursor()
{
    // There is one screen cursor, and it follows the active window. Others keep Cursor and
    // CursorType in their fields until MakeActive applies them.
    if (!IsActive() || !Scr)
        return;
    std::lock_guard<std::recursive_mutex> lock(WindowLock);
    Point p = Cursor;
    Absolute(p);
    if (p.X >= 0 && p.Y >= 0 && p.X < Scr->XSize && p.Y < Scr->YSize)
        Scr->SetCursorPos(p);
    switch (CursorType) {
    case 0: Scr->HideCursor(); break;
    case 1: Scr->NormalCursor(); break;
    case 2: Scr->FatCursor(); break;
    default: INTERNAL_ERROR("Window::SetCursor: Invalid cursortype"); break;
    }
}

void Window::GotoXY(const Point& P)
{
    Cursor = P;
    SetCursor();
}

void Window::HideCursor()
{
    CursorType = 0;
    SetCursor();
}

void Window::NormalCursor()
{
    CursorType = 1;
    SetCursor();
}

void Window::FatCursor()
{
    CursorType = 2;
    SetCursor();
}

void Window::SetCursorType(uint8_t T)
{
    if (T == 0)
        HideCursor();
    else if (T == 1)
        NormalCursor();
    else if (T == 2)
        FatCursor();
}

// --- interactive move and resize --------------------------------------------------

void Window::MoveResize()
{
    bool movable = Flags & wfMovable, resizable = Flags & wfResizable;
    if (!movable && !resizable)
        return;
    // HideCursor overwrites CursorType, so the old value is saved here and set again at the end.
    uint8_t savedType = CursorType;
    HideCursor();
    Highlight();
    uint32_t entries = (movable ? 1u << 28 : 0) | (resizable ? 1u << 29 : 0);
    bool status = App && App->StatLine;
    if (status) {
        String text;
        StatusText(text, entries);
        // Uses message 34, or 35 if help is available, in front of the texts for the allowed
        // actions.
        text = App->LoadMsg(static_cast<uint16_t>(34 + (HelpAvailable() ? 1 : 0))) + text;
        PushStatusLine(text);
    }
    Rect desk = GetDesktop();
    Rect old = OBounds;
    // Runs until Enter, F10 or Esc. Each key acts on the window at once, so the user sees the
    // result while the loop goes on; without a current thread there are no keys and the loop is
    // skipped.
    for (bool done = false; !done && CurThread;) {
        uint16_t k = CurThread->GetKey();
        switch (k) {
        case kbEnter:
        case vkF10:
            done = true;
            break;
        case vkEsc:
            // A changed position can be undone by moving, which keeps the contents. Only a changed
            // size needs Resize, which draws them anew.
            if (XSize(OBounds) == XSize(old) && YSize(OBounds) == YSize(old))
                MoveAbs(old.A);
            else
                Resize(old);
            done = true;
            break;
        case vkUp:
            if (movable && desk.A.Y < OBounds.A.Y)
                MoveRel(Point(0, -1));
            break;
        case vkDown:
            // B lies just past the last row, so equality means that the window touches the lower
            // edge of the desktop. The other directions test their edge in the same way.
            if (movable && OBounds.B.Y < desk.B.Y)
                MoveRel(Point(0, 1));
            break;
        case vkLeft:
            if (movable && desk.A.X < OBounds.A.X)
                MoveRel(Point(-1, 0));
            break;
        case vkRight:
            if (movable && OBounds.B.X < desk.B.X)
                MoveRel(Point(1, 0));
            break;
        case vkCtrlUp:
            // Resizing moves the lower right corner and leaves the upper left one fixed.
            if (resizable && MinYSize() < YSize(OBounds))
                Resize(Rect(OBounds.A, Point(OBounds.B.X, static_cast<short>(OBounds.B.Y - 1))));
            break;
        case vkCtrlDown:
            if (resizable && OBounds.B.Y < desk.B.Y)
                Resize(Rect(OBounds.A, Point(OBounds.B.X, static_cast<short>(OBounds.B.Y + 1))));
            break;
        case vkCtrlLeft:
            if (resizable && MinXSize() < XSize(OBounds))
                Resize(Rect(OBounds.A, Point(static_cast<short>(OBounds.B.X - 1), OBounds.B.Y)));
            break;
        case vkCtrlRight:
            if (resizable && OBounds.B.X < desk.B.X)
                Resize(Rect(OBounds.A, Point(static_cast<short>(OBounds.B.X + 1), OBounds.B.Y)));
            break;
        default:
            break;
        }
    }
    if (status)
        PopStatusLine();
    Unhighlight();
    SetCursorType(savedType);
}

// --- screen size ---------------------------------------------------------------

void Window::ScreenSizeChanged(const Rect& NewScreen)
{
    std::lock_guard<std::recursive_mutex> lock(WindowLock);
    if (Options & 3) {
        Rect r = OBounds;
        Center(r, NewScreen, Options);
        MoveAbs(r.A);
        SetCursor();
    }
    int dx = 0, dy = 0;
    // Brings back a window that starts beyond the new right edge: at column 85 on a screen 80
    // wide, dx is -6 and it starts at 79, the last column. Rows are handled alike.
    if (OBounds.A.X >= NewScreen.B.X)
        dx = -(OBounds.A.X - NewScreen.B.X + 1);
    if (OBounds.A.Y >= NewScreen.B.Y)
        dy = -(OBounds.A.Y - NewScreen.B.Y + 1);
    if (dx || dy) {
        MoveRel(Point(static_cast<short>(dx), static_cast<short>(dy)));
        SetCursor();
    }
    // Drawn in any case, even if the window has not moved.
    DrawFrame();
    DrawInterior();
}

// --- persistence -------------------------------------------------------------------

void Window::Store(Stream& S) const
{
    // The screen size goes first; Load hands it to AdjustToScreen to decide about centring.
    Point screen(Background ? static_cast<short>(XSize(Background->OBounds)) : 0,
                 Background ? static_cast<short>(YSize(Background->OBounds)) : 0);
    StorePoint(S, screen);
    // The mask drops bits 2 and 4, on which SetState acts, so a window is loaded hidden. With
    // wfShowLoaded, bit 4 is put back and loading shows it.
    uint16_t f = Flags & 0x06B9;
    if (Flags & wfShowLoaded)
        f |= 0x000C;
    S << Number << f << Options << LockCount;
    StoreRect(S, OBounds);
    StoreRect(S, IBounds);
    Header.Store(S);
    Footer.Store(S);
    S << static_cast<short>(CursorType);
    StorePoint(S, Cursor);
    S << PaletteNum << FillChar << FillAttr;
    // The size is stored in bytes, two for each cell; Load divides it again and compares it with
    // the bounds.
    S << static_cast<uint16_t>(VirtualScreenSize * 2);
    for (int i = 0; i < VirtualScreenSize; i++)
        S << Buffer[i];
}

void Window::Load(Stream& S)
{
    Point screen;
    LoadPoint(S, screen);
    short cursorType = 0;
    uint16_t bytes = 0;
    S >> Number >> Flags >> Options >> LockCount;
    LoadRect(S, OBounds);
    LoadRect(S, IBounds);
    Header.Load(S);
    Footer.Load(S);
    S >> cursorType;
    LoadPoint(S, Cursor);
    S >> PaletteNum >> FillChar >> FillAttr >> bytes;
    CursorType = static_cast<uint8_t>(cursorType);
    // Stored data is outside data: the cell count must match the bounds.
    int cells = bytes / 2;
    if (S.GetStatus() != stOk || XSize(OBounds) <= 0 || YSize(OBounds) <= 0 || cells != Chars(OBounds) ||
        CursorType > 2 || LockCount < 0) {
        if (S.GetStatus() == stOk)
            S.Error(stLoadError, 0);
        // After bad data the object becomes a hidden window of one cell, not linked into the ring,
        // so its buffer and bounds still agree.
        OBounds = IBounds = Rect(0, 0, 1, 1);
        Flags = 0;
        LockCount = 0;
        CursorType = 0;
        cells = 1;
        delete[] Buffer;
        Buffer = new uint16_t[1]();
        VirtualScreenSize = 1;
        return;
    }
    delete[] Buffer;
    Buffer = new uint16_t[cells];
    VirtualScreenSize = static_cast<uint16_t>(cells);
    for (int i = 0; i < cells; i++)
        S >> Buffer[i];
    // The state is set aside and its flags cleared, so that linking and moving the window paint
    // nothing. SetState then shows it in its final position.
    uint16_t state = Flags & 6;
    Flags &= ~(wfActive | wfVisible | wfDirty);
    {
        std::lock_guard<std::recursive_mutex> lock(WindowLock);
        if (Background && Background != this)
            WindowNode.InsertBefore(&Background->WindowNode);
    }
    AdjustToScreen(screen);
    SetState(state);
}

// --- root window ---------------------------------------------------------------

RootWindow::RootWindow() : Window(StreamableInit)
{
    // The stream constructor of Window links nothing and allocates nothing, so the fields are set
    // by hand. The screen object should exist by now; without it the size is 80 by 25.
    Number = 0;
    Flags = wfVisible;
    LockCount = 0;
    OBounds = IBounds = Rect(0, 0, Scr ? static_cast<short>(Scr->XSize) : 80, Scr ? static_cast<short>(Scr->YSize) : 25);
    CursorType = 0;
    PaletteNum = 6;
    int n = Chars(OBounds);
    Buffer = new uint16_t[n]();
    VirtualScreenSize = static_cast<uint16_t>(n);
    // Must come before Clear, because Update needs the background to start the ring and to clip
    // against.
    Background = this;
    Clear();
}

RootWindow::~RootWindow()
{
    // From here on Update returns at once, so the base destructor that runs next hides this window
    // without painting.
    if (Background == this)
        Background = nullptr;
}

Streamable* RootWindow::Build()
{
    return new RootWindow(StreamableInit);
}

Window* RootWindow::TopWindow() const
{
    // The node before the background is the top of the stack. If that is its own node, there are
    // no other windows.
    return WindowNode.Prev == &WindowNode ? nullptr : static_cast<Window*>(WindowNode.Prev->Contents);
}

void RootWindow::ScreenSizeChanged(const Rect& NewScreen)
{
    std::lock_guard<std::recursive_mutex> lock(WindowLock);
    // The background takes the new size as it is, and its cells are allocated anew to match.
    OBounds = IBounds = NewScreen;
    delete[] Buffer;
    int n = Chars(OBounds) > 0 ? Chars(OBounds) : 1;
    Buffer = new uint16_t[n]();
    VirtualScreenSize = static_cast<uint16_t>(n);
    Clear();
}

void RootWindow::HandleEvent(Event& E)
{
    if (E.What != evScreenSizeChange || !E.Obj)
        return;
    const Rect r = static_cast<RectObject*>(E.Obj)->R;
    std::lock_guard<std::recursive_mutex> lock(WindowLock);
    _ListNode* n = &WindowNode;
    // Starts with the background itself, so its bounds already have the new size when the other
    // windows move and Update clips to them.
    do {
        // Read before the call, so the walk does not depend on the node after its window has been
        // handled.
        _ListNode* next = n->Next;
        static_cast<Window*>(n->Contents)->ScreenSizeChanged(r);
        n = next;
    } while (n != &WindowNode);
}

} // namespace tmode
