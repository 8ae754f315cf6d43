// A scroll bar placed by the program on a form (form tables hold no scroll
// bars), and the release of the left mouse button over any window.
#pragma once

#include <functional>

#include "wlib/bars.h"
#include "wlib/window.h"

enum class WScrollKind { LineUp, LineDown, PageUp, PageDown, Track, Other };

class WScrollEventData : public WEventData {
public:
    WScrollKind Kind = WScrollKind::Other;
    int Position = 0;
};

class WScrollBar : public WWindow {
public:
    // Makes the bar on the form's client area; the program places it with Move.
    bool CreateOn(WForm* form, const WString& name, bool vertical);
    void SetRange(int min, int max);
    int GetMin() const;
    int GetMax() const;
    void SetPosition(int pos);
    int GetPosition() const;
    void SetSteps(int line, int page);
    int GetLineStep() const;
    int GetPageStep() const;
    // As a user's action on the bar (tests and scripts).
    void Scroll(WScrollKind kind);
    WEventSlot<WScrollEventData> ScrollEvent;
};

namespace wlib {
// Runs fn when the left mouse button is released over the window.
void OnLeftButtonUp(WWindow& window, std::function<void()> fn);
// Removes every column (and so every row) of a list view.
void DeleteListColumns(WListView& list);
}  // namespace wlib
