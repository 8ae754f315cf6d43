// An up-down control: two arrow buttons at the right of a partner text box
// that step a number, write it into the box as decimal text and follow the
// Up and Down keys typed into the box. Form tables hold no up-down controls:
// the program makes one on its partner.
#pragma once

#include "wlib/window.h"

class WUpDown : public WWindow {
public:
    // Makes the control on the form's client area; the partner box gives up
    // the control's width at its right end, where the arrows sit.
    bool CreateOn(WForm* form, const WString& name, WTextBox* buddy);
    void SetRange(int min, int max);
    int GetMin() const { return Min; }
    int GetMax() const { return Max; }
    // Stepping past an end continues at the other end.
    void SetWrap(bool wrap) { Wrap = wrap; }
    // Takes the position and writes it into the partner box.
    void SetPosition(int pos);
    int GetPosition() const { return Pos; }
    // As a click on an arrow (delta +1 up, -1 down): starts from the number in
    // the partner box when it holds one in range, else from the position.
    void Step(int delta);
    WEventSlot<WEventData> ChangeEvent;

    // The position one step from pos inside [min, max].
    static int NextPosition(int pos, int delta, int min, int max, bool wrap);

private:
    WTextBox* Buddy = nullptr;
    int Min = 0, Max = 100, Pos = 0;
    bool Wrap = false;
};
