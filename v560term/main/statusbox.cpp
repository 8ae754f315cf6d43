/*
 * Draws the small status pictures pixel by pixel and shows one of them in a box that tells whether
 * a connection is up. SetConnected stores the state and asks for a repaint; the paint handler then
 * picks the picture from the box's kind and that state, and draws it over the parent's background
 * colour.
 */
#include "v560term/main/statusbox.h"

#include "v560term/base/pictures.h"
#include "wlib/winextra.h"

namespace {
// Drops points outside the bitmap, so the drawing routines need no bounds checks of their own.
void Plot(WBitmap& b, WCanvas& c, int x, int y, WColor col)
{
    if (x >= 0 && y >= 0 && x < b.GetWidth() && y < b.GetHeight()) c.FillRect({x, y, 1, 1}, col);
}

void DrawCross(WBitmap& b, WCanvas& c)
{
    const WColor red = WRGB(255, 0, 0);
    for (int i = 2; i < 14; ++i) {
        Plot(b, c, i, i, red);
        Plot(b, c, i + 1, i, red);
        Plot(b, c, 15 - i, i, red);
        Plot(b, c, 14 - i, i, red);
    }
}

void DrawFlash(WBitmap& b, WCanvas& c)
{
    // A zigzag bolt from the upper right to the lower left, yellow with a dark edge.
    const WColor yellow = WRGB(255, 255, 0), edge = WRGB(128, 128, 0);
    // The left and right edge of the bolt in each pixel row. Row 4 is {5, 8}: edges at 5 and 8,
    // yellow at 6 and 7. Row 5 widens to {4, 11}, which makes the zigzag.
    static const int Rows[16][2] = {{9, 12}, {8, 11}, {7, 10}, {6, 9}, {5, 8}, {4, 11}, {5, 10}, {6, 9},
                                    {5, 8},  {4, 7},  {3, 6},  {2, 5}, {2, 4}, {1, 3},  {1, 2}, {0, 1}};
    for (int y = 1; y < 15; ++y) {
        int from = Rows[y][0], to = Rows[y][1];
        Plot(b, c, from, y, edge);
        for (int x = from + 1; x < to; ++x) Plot(b, c, x, y, yellow);
        Plot(b, c, to, y, edge);
    }
}

void DrawTriangle(WBitmap& b, WCanvas& c)
{
    const WColor yellow = WRGB(255, 255, 0), black = WRGB(0, 0, 0);
    for (int y = 2; y < 15; ++y) {
        // Grows by one every two rows: 1 at y = 2 (yellow at 7 and 8) and 7 at y = 14 (yellow from
        // 1 to 14). The base line must come afterwards, as it blackens that last row.
        int half = (y - 2) / 2 + 1;
        for (int x = 8 - half; x < 8 + half; ++x) Plot(b, c, x, y, yellow);
        Plot(b, c, 8 - half - 1, y, black);
        Plot(b, c, 8 + half, y, black);
    }
    for (int x = 1; x < 15; ++x) Plot(b, c, x, 14, black);
    for (int y = 6; y < 11; ++y) Plot(b, c, 7, y, black), Plot(b, c, 8, y, black);
    Plot(b, c, 7, 12, black);
    Plot(b, c, 8, 12, black);
}

void DrawHand(WBitmap& b, WCanvas& c)
{
    // A green disc with a white ring of thumb and finger.
    const WColor green = WRGB(0, 160, 0), white = WRGB(255, 255, 255);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Doubled coordinates put the centre between pixels 7 and 8 without fractions. The
            // limits are doubled radii squared: 196 is 7 pixels, 36 to 64 is 3 to 4. Pixel (4, 7)
            // has d = 49 + 1 = 50 and turns white over the green.
            int dx = 2 * x - 15, dy = 2 * y - 15;
            int d = dx * dx + dy * dy;
            if (d <= 196) Plot(b, c, x, y, green);
            if (d >= 36 && d <= 64) Plot(b, c, x, y, white);
        }
}
}  // namespace

BmpTransparent::BmpTransparent(int resource)
{
    void (*draw)(WBitmap&, WCanvas&) = nullptr;
    switch (resource) {
    case StatusPictureLinkCut: draw = DrawCross; break;
    case StatusPictureLinkUp: draw = DrawFlash; break;
    case StatusPictureCommUp: draw = DrawHand; break;
    case StatusPictureCommCut: draw = DrawTriangle; break;
    // An unknown number leaves Bitmap null, and Draw then returns 0 without drawing.
    default: return;
    }
    Bitmap = std::make_unique<WBitmap>(16, 16, PictureBackground);
    WCanvas c(*Bitmap);
    draw(*Bitmap, c);
}

BmpTransparent::~BmpTransparent() = default;

int BmpTransparent::Draw(WCanvas* canvas, int x, int y, WColor transparent)
{
    if (!canvas || !Bitmap) return 0;
    canvas->DrawTransparent(*Bitmap, x, y, transparent);
    return 1;
}

ConnectStatusBox::ConnectStatusBox(int kind) : Kind(kind)
{
    PaintEvent.Bind(this, &ConnectStatusBox::OnPaint);
}

int ConnectStatusBox::PictureFor(int kind, bool connected)
{
    // Kind 1 gets the comm pictures; any other value gets the link ones.
    if (kind == 1) return connected ? StatusPictureCommUp : StatusPictureCommCut;
    return connected ? StatusPictureLinkUp : StatusPictureLinkCut;
}

void ConnectStatusBox::SetConnected(bool connected)
{
    Connected = connected;
    // The state as text too, for readers of the window that cannot see it.
    SetText(connected ? "connected" : "not connected");
    Invalidate();
}

bool ConnectStatusBox::OnPaint(WObject*, WPaintEventData* d)
{
    if (!d->Canvas) return false;
    WRect r = GetClientRectangle();
    WColor back = ParentWindow ? wlib::GetBackgroundColor(*ParentWindow) : wlib::GetBackgroundColor(*this);
    d->Canvas->FillRect({0, 0, r.w + 2, r.h + 2}, back);
    BmpTransparent pic(PictureFor(Kind, Connected));
    // Must be the colour the bitmap was made with, or the picture's unpainted pixels would show as
    // a square.
    pic.Draw(d->Canvas, 0, 0, PictureBackground);
    return false;
}
