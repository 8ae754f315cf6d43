// A drop-down panel: a frameless window built from a control table, owned by
// another window, that tells when it stops being the active window (the user
// went elsewhere) and when Escape is pressed in it. What happens then is the
// panel's owner's choice; the panel itself only reports.
#pragma once

#include "wlib/window.h"

class WPopupPanel : public WForm {
public:
    explicit WPopupPanel(const WFormSpec& spec);
    // Another window became the active one.
    WEventSlot<WEventData> DeactivateEvent;
    // Escape was pressed in the panel.
    WEventSlot<WEventData> CancelEvent;

protected:
    bool MakeTopWidget(WWindow* owner) override;
};
