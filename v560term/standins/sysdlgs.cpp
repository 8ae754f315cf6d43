/*
 * Builds a small dialog from one shared control table whose only control is an OK button. The
 * constructor takes the name, the caption and the number that OK later hands to EndDialog; the
 * network dialog here passes 0.
 */
#include "v560term/standins/sysdlgs.h"

namespace {
WFormSpec DialogSpec(const char* name, const char* caption)
{
    static const WControlSpec Controls[] = {
        {1, WKind::PushButton, "cb_OK", "OK", 60, 40, 50, 14, WCS_DEFAULT | WCS_TABSTOP},
    };
    WFormSpec s;
    s.resource = name;
    s.name = name;
    s.caption = caption;
    s.w = 170;
    s.h = 62;
    s.controls = Controls;
    return s;
}
}  // namespace

OkDialog::OkDialog(const char* name, const char* caption, int okResult)
    : WDialog(DialogSpec(name, caption)), OkResult(okResult)
{
}

void OkDialog::BindEvents()
{
    if (auto* ok = dynamic_cast<WCommandButton*>(FindControl("cb_OK")))
        ok->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(OkResult); return false; }, this);
}

DlgNetConf::DlgNetConf() : OkDialog("DlgNetConf", "Network Configuration", 0) {}
