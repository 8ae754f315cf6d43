// A horizontal bar that the user drags up and down to share a window's height
// between the panes above and below it. The owner lays out the panes; the bar
// only keeps its position within its limits and reports a drag.
#pragma once

#include "wlib/window.h"

class WSplitter : public WWindow {
public:
    // A splitter is a row of kind Label in its form's table.
    static constexpr WKind Kind = WKind::Label;
    // The bar's top edge in its parent's client coordinates.
    int GetPosition() const;
    // Moves the bar, kept within the limits; no DragEvent.
    void SetPosition(int y);
    // The range of the top edge; max below min: no upper limit.
    void SetLimits(int min, int max);
    int GetMin() const { return Min; }
    int GetMax() const { return Max; }
    // The bar's height in pixels.
    int GetThickness() const;
    // As a user's drag that ends at y: the bar moves (within the limits) and DragEvent fires.
    void DragTo(int y);
    WEventSlot<WEventData> DragEvent;

protected:
    bool CreateFromSpec(WForm* form, const WControlSpec& spec) override;

private:
    int Clamp(int y) const;
    int Min = 0, Max = -1;
};
