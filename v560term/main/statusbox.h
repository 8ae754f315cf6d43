// The small connection pictures of the main window's status bar.
#pragma once

#include <memory>

#include "wlib/canvas.h"

// One of the terminal's 16 x 16 pictures by its number, on a light grey
// (RGB 192, 192, 192) background that drawing leaves transparent.
class BmpTransparent {
public:
    explicit BmpTransparent(int resource);
    ~BmpTransparent();
    bool IsLoaded() const { return Bitmap != nullptr; }
    const WBitmap* GetBitmap() const { return Bitmap.get(); }
    // Draws the picture at (x, y); pixels of the transparent colour keep what
    // the canvas shows there. 0 without a canvas.
    int Draw(WCanvas* canvas, int x, int y, WColor transparent);

private:
    std::unique_ptr<WBitmap> Bitmap;
};

inline constexpr WColor PictureBackground = WRGB(192, 192, 192);

// Kind 0: a red cross (100) or a lightning flash (101); kind 1: a warning
// triangle (106) or an "OK" hand (105).
class ConnectStatusBox : public WPictureBox {
public:
    explicit ConnectStatusBox(int kind);
    void SetConnected(bool connected);
    bool GetConnected() const { return Connected; }
    int GetKind() const { return Kind; }
    // The picture number shown for a kind and state.
    static int PictureFor(int kind, bool connected);

private:
    bool OnPaint(WObject*, WPaintEventData* d);
    bool Connected = false;
    int Kind;
};
