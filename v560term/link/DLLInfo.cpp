/*
 * Fills a modal list with the file name and version of each loaded controller module and closes on
 * OK. CreateControls ties the control numbers of the form table to the pointers that BindEvents
 * and OnCreate use, so the numbers in both places must agree. OnCreate fetches the module list.
 */
#include "v560term/link/DLLInfo.h"

#include "v560term/base/format.h"
#include "virko/check.h"

namespace {
const WControlSpec DLLInfoControls[] = {
    {101, WKind::ListView, "lv_1", "", 5, 5, 250, 80, WCS_TABSTOP},
    {102, WKind::PushButton, "cb_OK", "OK", 105, 92, 50, 14, WCS_DEFAULT | WCS_TABSTOP},
};

WFormSpec DLLInfoSpec()
{
    WFormSpec s;
    s.resource = "ID_DLLInfo";
    s.name = "DLLInfo";
    s.caption = "Loaded DLLs";
    s.font = "8.MS Sans Serif";
    s.w = 260;
    s.h = 111;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_DIALOGFRAME;
    s.controls = DLLInfoControls;
    return s;
}
}  // namespace

__DLLInfo_Base::__DLLInfo_Base() : WDialog(DLLInfoSpec()) {}

void __DLLInfo_Base::CreateControls()
{
    Attach(lv_1, 101);
    Attach(cb_OK, 102);
}

// Takes the major number from bits 8 to 15 and the minor from bits 0 to 7, ignoring higher bits:
// 0x0207 gives 2 and 7, shown as "     2.007".
WString DLLInfo::FormatVersion(uint32_t v) { return FormatStr("%6d.%03d", int((v >> 8) & 0xFF), int(v & 0xFF)); }

void DLLInfo::BindEvents()
{
    CreateEvent.Bind(this, &DLLInfo::OnCreate);
    cb_OK->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(1); return true; }, this);
}

bool DLLInfo::OnCreate(WObject*, WEventData*)
{
    ModList = ModMgr::GetModuleList();
    Check(CheckKindText[ckCheckFailed], "ModList != 0", ModList ? 0 : 1, "dllinfo", 180);
    int width = lv_1->GetClientRectangle().w;
    lv_1->InsertColumn("DLL Name", width * 80 / 100);
    lv_1->InsertColumn("Version", width * 20 / 100);
    for (const ModuleInfo& m : *ModList) lv_1->AddItem({m.FileName, FormatVersion(m.Version)});
    return false;
}
