#include "v560term/views/smalldlgs.h"

#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/base/talixvers.h"

namespace {
const WControlSpec PswdControls[] = {
    {101, WKind::PushButton, "cb_OK", "OK", 53, 39, 54, 14, WCS_DEFAULT | WCS_TABSTOP},
    {102, WKind::Label, "label_Prompt", "Password:", 5, 5, 37, 10},
    {103, WKind::TextBox, "textb_Password", "", 5, 15, 160, 12, WCS_PASSWORD | WCS_TABSTOP},
    {104, WKind::PushButton, "cb_Cancel", "Cancel", 112, 39, 53, 15, WCS_CANCEL | WCS_TABSTOP},
};
const WControlSpec ReplaceControls[] = {
    {101, WKind::PushButton, "cb_OK", "Replace", 15, 45, 53, 15, WCS_TABSTOP},
    {102, WKind::PushButton, "cb_1", "Replace All", 85, 46, 54, 14, WCS_TABSTOP},
    {103, WKind::PushButton, "cb_Cancel", "Cancel", 155, 46, 53, 14, WCS_DEFAULT | WCS_CANCEL | WCS_TABSTOP},
    {104, WKind::Picture, "pictb_1", "", 15, 10, 22, 20, WCS_ICON, 115},
    {105, WKind::Label, "label_1", "This folder already contains ...", 45, 15, 170, 10},
};
const WControlSpec VersionControls[] = {
    {101, WKind::ListBox, "lb_version", "", 5, 5, 60, 60, WCS_NOTIFY | WCS_TABSTOP},
};

WFormSpec DialogSpec(const char* name, const char* caption, int w, int h, std::span<const WControlSpec> controls)
{
    WFormSpec s;
    s.resource = name;
    s.name = name + 3;   // after "ID_"
    s.caption = caption;
    s.font = "8.MS Sans Serif";
    s.w = w;
    s.h = h;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_DIALOGFRAME;
    s.controls = controls;
    return s;
}
}  // namespace

__PswdDlg_Base::__PswdDlg_Base() : WDialog(DialogSpec("ID_PswdDlg", "Password", 171, 55, PswdControls)) {}

void __PswdDlg_Base::CreateControls()
{
    Attach(cb_OK, 101);
    Attach(label_Prompt, 102);
    Attach(textb_Password, 103);
    Attach(cb_Cancel, 104);
}

void PswdDlg::BindEvents()
{
    CenterOnOwner();
    textb_Password->SetPassword(true);
    Password = WString();
    textb_Password->SetFocus();
    cb_OK->ClickEvent.Bind(
        [this](WObject*, WEventData*) {
            Password = textb_Password->GetText();
            EndDialog(1);
            return true;
        },
        this);
    cb_Cancel->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(0); return true; }, this);
}

__DlgReplace_Base::__DlgReplace_Base() : WDialog(DialogSpec("ID_DlgReplace", " ", 225, 71, ReplaceControls)) {}

void __DlgReplace_Base::CreateControls()
{
    Attach(cb_OK, 101);
    Attach(cb_1, 102);
    Attach(cb_Cancel, 103);
    Attach(label_1, 105);
}

void DlgReplace::BindEvents()
{
    CenterOnOwner();
    label_1->SetText(Question);
    cb_Cancel->SetFocus();
    cb_OK->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(1); return true; }, this);
    cb_1->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(2); return true; }, this);
    cb_Cancel->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(0); return true; }, this);
}

__DlgVersion_Base::__DlgVersion_Base() : WDialog(DialogSpec("ID_DlgVersion", "Set Version", 82, 72, VersionControls)) {}

void __DlgVersion_Base::CreateControls() { Attach(lb_version, 101); }

void DlgVersion::BindEvents()
{
    // Right edge 3 pixels right of the version button's, top 3 above it.
    if (WWindow* parent = Owner) {
        WRect p = parent->GetRectangle(), me = GetRectangle();
        if (!parent->IsTopLevel()) {
            // A child's rectangle is relative to its form: make it the screen's.
            for (WWindow* w = parent->GetParentWindow(); w; w = w->GetParentWindow()) {
                WRect r = w->GetRectangle(), c = w->GetClientRectangle();
                p.x += r.x + (r.w - c.w) / 2;
                p.y += r.y + (r.h - c.h) - (r.w - c.w) / 2;
                if (w->IsTopLevel()) break;
            }
        }
        Move(p.x + p.w - me.w + 3, p.y - 3, me.w, me.h);
    }
    for (int i = 0; i < TalixVersionCount; ++i)
        lb_version->AddItem(FormatStr("Version %s", TalixVersions[i].Name), i);
    int current = GetTalixVersionIdx();
    lb_version->SetSelected(current >= 0 && current < TalixVersionCount ? current : 0);
    lb_version->DoubleClickEvent.Bind(
        [this](WObject*, WEventData*) {
            int sel = lb_version->GetSelected();
            if (sel < 0) return true;
            int row = int(lb_version->GetItemData(sel));
            if (row < 0 || row >= TalixVersionCount) return true;
            Version = TalixVersions[row].Version;
            Hw = TalixVersions[row].Hw;
            EndDialog(1);
            return true;
        },
        this);
}

int AskReplaceFile(const WString& name)
{
    DlgReplace dlg;
    dlg.SetText(FormatStr("This folder already contains a file named %s", name.c_str()));
    dlg.Create(MainForm);
    return dlg.GetResult();
}
