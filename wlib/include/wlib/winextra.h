// Window services the terminal's main window needs beyond window.h: the
// resize notification of a form, minimum sizes and the background colour a
// window paints with.
#pragma once

#include <memory>

#include "wlib/window.h"

// Fires ResizeEvent after the window's size changed (GUI thread).
class WResizeWatch {
public:
    explicit WResizeWatch(WWindow& window);
    ~WResizeWatch();
    WResizeWatch(const WResizeWatch&) = delete;
    WResizeWatch& operator=(const WResizeWatch&) = delete;
    WEventSlot<WEventData> ResizeEvent;

    struct Impl;
    std::unique_ptr<Impl> P;
};

// Fires DoubleClickEvent when the window (a label, say) is double-clicked
// with the left button (GUI thread).
class WDoubleClickWatch {
public:
    explicit WDoubleClickWatch(WWindow& window);
    ~WDoubleClickWatch();
    WDoubleClickWatch(const WDoubleClickWatch&) = delete;
    WDoubleClickWatch& operator=(const WDoubleClickWatch&) = delete;
    WEventSlot<WEventData> DoubleClickEvent;

    struct Impl;
    std::unique_ptr<Impl> P;
};

namespace wlib {
// The smallest outer size the user can give a top-level window.
void SetMinimumSize(WWindow& window, int w, int h);
// The colour a window fills its background with.
WColor GetBackgroundColor(const WWindow& window);
// Brings a top-level window to the front and gives it the input focus.
void BringToFront(WWindow& window);
// Hides every top-level window of the program (GUI thread), modal ones
// included: a program that ends without serving its windows any more
// leaves none standing on the screen.
void HideAllWindows();
}  // namespace wlib
