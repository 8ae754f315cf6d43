// The modal dialog "Copy to clipboard": the shown diagram with its scales or
// alone. The choice last confirmed with OK is the next dialog's start.
#pragma once

#include "wlib/window.h"

class DlgGraphCopy : public WDialog {
public:
    enum : int { Cancelled = 0, WithScaling = 1, DiagramOnly = 2 };
    DlgGraphCopy();
    ~DlgGraphCopy() override;

    int GetChoice() const { return Choice; }
    // The choice of the last dialog ended with OK (1 at program start).
    static int GetLastChoice();
    static void ResetLastChoice();

    WOptionButton* optb_DiagramWithScaling = nullptr;
    WOptionButton* optb_DiagramOnly = nullptr;
    WCommandButton* cb_Ok = nullptr;
    WCommandButton* cb_Cancel = nullptr;

protected:
    void CreateControls() override;
    void BindEvents() override;

private:
    void Confirm();
    int Choice;
};
