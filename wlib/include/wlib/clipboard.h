// Bitmaps on the clipboard: a copy of what the screen shows of a window.
#pragma once

#include "wlib/window.h"

namespace wlib {
// Empties the clipboard and gives it a bitmap of the window as shown; false
// when the window has no picture.
bool CopyWindowToClipboard(WWindow& window);
// The clipboard's bitmap: its size (false when it holds none) and its pixels.
bool GetClipboardBitmapSize(int& width, int& height);
WColor GetClipboardPixel(int x, int y);
}  // namespace wlib
