// The "Loaded DLLs" dialog: the controller libraries loaded for the current
// interface version, with their files and versions.
#pragma once

#include <memory>

#include "v560term/link/modmgr.h"
#include "wlib/bars.h"
#include "wlib/window.h"

class __DLLInfo_Base : public WDialog {
public:
    __DLLInfo_Base();
    WListView* lv_1 = nullptr;
    WCommandButton* cb_OK = nullptr;

protected:
    void CreateControls() override;
};

class DLLInfo : public __DLLInfo_Base {
public:
    DLLInfo() = default;
    ~DLLInfo() override = default;
    // "%6d.%03d" of the major and minor version.
    static WString FormatVersion(uint32_t version);

protected:
    void BindEvents() override;

private:
    bool OnCreate(WObject*, WEventData*);
    std::unique_ptr<WVector<ModuleInfo>> ModList;
};
