/*
 * Paints the installer's pictures from plain shapes and text into new bitmaps, so no image file is
 * read. Both makers work alike: they raise the size to a usable minimum, fill a WBitmap with a
 * ground colour, draw on it through a WCanvas and return the bitmap. The order of drawing matters,
 * since later shapes cover earlier ones. Nothing is kept between calls.
 */
#include "installer/pictures.h"

#include <algorithm>

namespace {
// Steps from a towards b in whole numbers: Mix(222, 255, 50, 100) is 222 + 33 * 50 / 100 = 238. A
// den of zero or less counts as 1, so the division cannot fail.
int Mix(int a, int b, int num, int den) { return a + (b - a) * num / (den > 0 ? den : 1); }
}

WBitmap MakeBackground(int w, int h)
{
    w = std::max(w, 1);
    h = std::max(h, 1);
    WBitmap b(w, h, WRGB(255, 255, 255));
    WCanvas c(b);
    // A pale sky from lavender at the top to white, with the product's
    // name in a purple band on the left.
    for (int y = 0; y < h; ++y)
        c.FillRect({0, y, w, 1}, WRGB(Mix(222, 255, y, h), Mix(214, 255, y, h), Mix(240, 255, y, h)));
    int band = std::min(w / 3, 220);
    c.FillRect({0, 0, band, h}, WRGB(64, 0, 128));
    c.SetPen({WRGB(255, 200, 0), 3});
    c.MoveTo(band - 2, 0);
    c.LineTo(band - 2, h);
    c.SetBrush({WRGB(255, 200, 0)});
    c.SetPen({WRGB(255, 200, 0), 1});
    c.Ellipse(band / 2 - 40, h / 2 - 40, band / 2 + 40, h / 2 + 40);
    // A smaller disc in the band's own colour turns the yellow one into a ring 16 wide.
    c.SetBrush({WRGB(64, 0, 128)});
    c.SetPen({WRGB(64, 0, 128), 1});
    c.Ellipse(band / 2 - 24, h / 2 - 24, band / 2 + 24, h / 2 + 24);
    c.SetFont("20.Verdana.Bold");
    c.SetTextColor(WRGB(255, 255, 255));
    c.DrawText({0, 20, band, 40}, "V560", WDT_CENTER | WDT_SINGLELINE);
    c.SetFont("10.Verdana");
    c.DrawText({0, h - 40, band, 20}, "Quorvant", WDT_CENTER | WDT_SINGLELINE);
    return b;
}

WBitmap MakeButtonFace(int picture, int w, int h, bool pressed)
{
    w = std::max(w, 4);
    h = std::max(h, 4);
    WBitmap b(w, h, WRGB(240, 240, 240));
    WCanvas c(b);
    int fw = std::min(w - 4, h * 3 / 2), fh = h - 4;
    int x0 = (w - fw) / 2, y0 = 2;
    switch (picture) {
    case PictGerman:
        c.FillRect({x0, y0, fw, fh / 3}, WRGB(0, 0, 0));
        c.FillRect({x0, y0 + fh / 3, fw, fh / 3}, WRGB(221, 0, 0));
        // The last stripe takes what the division by three leaves: a flag 40 high gets 13, 13 and
        // 14.
        c.FillRect({x0, y0 + 2 * (fh / 3), fw, fh - 2 * (fh / 3)}, WRGB(255, 206, 0));
        break;
    case PictEnglish:
        c.FillRect({x0, y0, fw, fh}, WRGB(1, 33, 105));
        c.SetPen({WRGB(255, 255, 255), std::max(2, fh / 5)});
        c.MoveTo(x0, y0);
        c.LineTo(x0 + fw, y0 + fh);
        c.MoveTo(x0 + fw, y0);
        c.LineTo(x0, y0 + fh);
        // The white bars must come after the diagonals and before the red ones, which are thinner
        // and leave a white edge: with fh 40, 13 against 8.
        c.FillRect({x0, y0 + fh / 2 - fh / 6, fw, fh / 3}, WRGB(255, 255, 255));
        c.FillRect({x0 + fw / 2 - fh / 6, y0, fh / 3, fh}, WRGB(255, 255, 255));
        c.FillRect({x0, y0 + fh / 2 - fh / 10, fw, std::max(1, fh / 5)}, WRGB(200, 16, 46));
        c.FillRect({x0 + fw / 2 - fh / 10, y0, std::max(1, fh / 5), fh}, WRGB(200, 16, 46));
        break;
    default: {
        int s = std::min(fw, fh);
        int sx = (w - s) / 2;
        c.SetPen({WRGB(200, 0, 0), std::max(2, s / 6)});
        c.MoveTo(sx + s / 5, y0 + s / 5);
        c.LineTo(sx + s - s / 5, y0 + s - s / 5);
        c.MoveTo(sx + s - s / 5, y0 + s / 5);
        c.LineTo(sx + s / 5, y0 + s - s / 5);
        break;
    }
    }
    if (pressed) {
        // The chosen language is framed.
        c.SetBrush({0, true});
        c.SetPen({WRGB(64, 0, 128), 2});
        c.Rectangle(0, 0, w, h);
    }
    return b;
}
