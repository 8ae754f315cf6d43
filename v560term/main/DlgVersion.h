// "Set Version": the choice of the TALIX version, one row of the version
// table per line; a double click chooses.
#pragma once

#include <cstdint>

#include "wlib/window.h"

class __DlgVersion_Base : public WDialog {
public:
    __DlgVersion_Base();
    WListBox* lb_version = nullptr;

protected:
    void CreateControls() override;
};

class DlgVersion : public __DlgVersion_Base {
public:
    // anchor: the screen rectangle of the button that opens the dialog; the
    // dialog's top right corner goes 3 pixels right of and above its own.
    explicit DlgVersion(const WRect& anchor = {});
    uint32_t GetVersion() const { return Version; }
    uint32_t GetHw() const { return Hw; }

protected:
    void BindEvents() override;

private:
    bool OnCreate(WObject*, WEventData*);
    WRect Anchor;
    uint32_t Version = 0;
    uint32_t Hw = 0;
};
