// The modal window that shows a configuration source read back from the
// controller. It only records the wish to save it; the caller copies the
// file after the window has closed.
#pragma once

#include "v560term/base/JTextBox.h"
#include "v560term/views/TempFile.h"
#include "wlib/WModalForm.h"

// The record handed to the window (through its user data) by its caller.
struct listcfgdata {
    TempFile File;                  // the temporary text file; deleted with the record
    bool SaveAsRequested = false;   // set by the window's File/Save As
    WRect Rect;                     // the window's outer rectangle on the screen
};

class __ListCfg_Base : public WModalForm {
protected:
    __ListCfg_Base();
    void CreateControls() override;
    JTextBox* jtb_1 = nullptr;
};

class ListCfg : public __ListCfg_Base {
public:
    enum : int { CmdSaveAs = 1001, CmdClose = 1002 };
    ListCfg();
    // Runs the window modally over owner; returns once it has closed.
    bool Create(WWindow* owner) override { return RunModal(owner); }
    JTextBox* GetView() const { return jtb_1; }

protected:
    void BindEvents() override;

private:
    bool OnCreate(WObject*, WEventData*);
    void PlaceView();
    listcfgdata* Data = nullptr;
};

// The temporary file for the source of a configuration image that names it
// storedName: "~" and the name's last part (after the last '/', '\' or drive
// colon), in folder. Empty when that part is empty, "." or "..".
WString CfgTempPath(const WString& folder, const WString& storedName);
