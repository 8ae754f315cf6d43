/*
 * Lists the version table in a small modal dialog and keeps the Version and Hw of the row the user
 * double-clicks; the caller reads both once the dialog has ended with result 1. Closed any other
 * way, both stay 0.
 */
#include "v560term/main/DlgVersion.h"

#include "v560term/base/format.h"
#include "v560term/base/talixvers.h"

namespace {
const WControlSpec DlgVersionControls[] = {
    {101, WKind::ListBox, "lb_version", "", 5, 5, 60, 60, WCS_NOTIFY | WCS_TABSTOP},
};

WFormSpec DlgVersionSpec()
{
    WFormSpec s;
    s.resource = "ID_DlgVersion";
    s.name = "DlgVersion";
    s.caption = "Set Version";
    s.font = "8.MS Sans Serif";
    s.w = 82;
    s.h = 72;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_DIALOGFRAME;
    s.controls = DlgVersionControls;
    return s;
}
}  // namespace

__DlgVersion_Base::__DlgVersion_Base() : WDialog(DlgVersionSpec()) {}

void __DlgVersion_Base::CreateControls() { Attach(lb_version, 101); }

DlgVersion::DlgVersion(const WRect& anchor) : Anchor(anchor) {}

void DlgVersion::BindEvents()
{
    CreateEvent.Bind(this, &DlgVersion::OnCreate);
    lb_version->DoubleClickEvent.Bind(
        [this](WObject*, WEventData*) {
            int i = lb_version->GetSelected();
            if (i < 0 || i >= TalixVersionCount) return false;
            // The item data is the table index that OnCreate stored with the line.
            const TalixVersionRow& row = TalixVersions[lb_version->GetItemData(i)];
            Version = row.Version;
            Hw = row.Hw;
            EndDialog(1);
            return true;
        },
        this);
}

bool DlgVersion::OnCreate(WObject*, WEventData*)
{
    if (Anchor.w > 0) {
        WRect r = GetRectangle();
        // An anchor at x 100 of width 9 and a dialog 90 wide give x 22, so the right edge lands on
        // 112, 3 past the anchor's 109.
        Move(Anchor.x + Anchor.w - r.w + 3, Anchor.y - 3, r.w, r.h);
    }
    for (int i = 0; i < TalixVersionCount; ++i)
        lb_version->AddItem(FormatStr("Version %s", TalixVersions[i].Name), i);
    int current = GetTalixVersionIdx();
    // A negative index means the current version has no row; the first one is selected then.
    lb_version->SetSelected(current >= 0 ? current : 0);
    return false;
}
