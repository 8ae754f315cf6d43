// The desktop's colour choice dialog.
#pragma once

#include <functional>

#include "wlib/window.h"

class WColorDialog {
public:
    explicit WColorDialog(WWindow* owner = nullptr) : Owner(owner) {}
    void SetColor(WColor c) { Color = c; }
    WColor GetColor() const { return Color; }
    // Runs modally, preset with the colour; true when the user confirmed one.
    bool Create();

    // Tests: stands in for the dialog; gets the preset colour, may change it,
    // and returns whether the choice is confirmed.
    using Hook = std::function<bool(WColor& color)>;
    static Hook SetTestHook(Hook hook);

private:
    WWindow* Owner;
    WColor Color = 0;
};
