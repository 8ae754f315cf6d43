/*
 * Runs two small modal questions, one for a password and one for replacing a file. The control
 * tables give ids, which CreateControls ties to the members; BindEvents then fills the controls
 * and lets the buttons end the dialog with a result number. Texts and limits must be set before
 * Create, since BindEvents reads them.
 */
#include "v560term/views/smalldlgs.h"

#include "v560term/base/pictures.h"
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
// The picture, 104, has no member and is not attached, as no code here needs it.
const WControlSpec ReplaceControls[] = {
    {101, WKind::PushButton, "cb_OK", "Replace", 15, 45, 53, 15, WCS_TABSTOP},
    {102, WKind::PushButton, "cb_1", "Replace All", 85, 46, 54, 14, WCS_TABSTOP},
    {103, WKind::PushButton, "cb_Cancel", "Cancel", 155, 46, 53, 14, WCS_DEFAULT | WCS_CANCEL | WCS_TABSTOP},
    {104, WKind::Picture, "pictb_1", "", 15, 10, 22, 20, WCS_ICON, IconWarning},
    {105, WKind::Label, "label_1", "This folder already contains ...", 45, 15, 170, 10},
};

WFormSpec DialogSpec(const char* name, const char* caption, int w, int h, std::span<const WControlSpec> controls)
{
    WFormSpec s;
    s.resource = name;
    // "ID_PswdDlg" becomes "PswdDlg". The name must begin with a prefix of three characters.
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
    // Emptied at the start, so after a cancel GetPassword gives an empty text.
    Password = WString();
    textb_Password->SetFocus();
    cb_OK->ClickEvent.Bind(
        [this](WObject*, WEventData*) {
            const WString typed = textb_Password->GetText();
            // Counts the bytes of the text, not its characters. With a limit of 8, 8 bytes pass
            // and 9 are refused; returning without EndDialog keeps the dialog open.
            if (MaxBytes != 0 && typed.str().size() > MaxBytes) {
                ShowError(this, TooLong);
                textb_Password->SetFocus();
                return true;
            }
            Password = typed;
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
    // The choice that replaces nothing has the focus at the start.
    cb_Cancel->SetFocus();
    cb_OK->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(1); return true; }, this);
    cb_1->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(2); return true; }, this);
    cb_Cancel->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(0); return true; }, this);
}

int AskReplaceFile(const WString& name)
{
    DlgReplace dlg;
    // Must come before Create, where BindEvents copies the question into the label.
    dlg.SetText(FormatStr("This folder already contains a file named %s", name.c_str()));
    dlg.Create(MainForm);
    return dlg.GetResult();
}
