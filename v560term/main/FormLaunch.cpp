#include "v560term/main/FormLaunch.h"

namespace {
WFormSpec LaunchSpec()
{
    WFormSpec s;
    s.resource = "ID_FormLaunch";
    s.name = "FormLaunch";
    s.caption = "V560 Launchpad";
    s.w = 105;
    s.h = 197;
    s.style = WFS_CAPTION | WFS_HIDDEN;
    s.icon = 100;
    return s;
}
}  // namespace

FormLaunch::FormLaunch() : WForm(LaunchSpec()) {}

void FormLaunch::Pin(WWindow* mainForm)
{
    if (!mainForm) return;
    WRect m = mainForm->GetRectangle();
    WRect r = GetRectangle();
    int x = m.x - r.w;
    Move(x < 0 ? 0 : x, m.y, r.w, r.h);
}
