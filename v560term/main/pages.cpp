/*
 * Holds the table of the main window's pages and the form that fills a tab while its page floats
 * in a window of its own. The blank form only points at the floating page and passes clicks on to
 * it.
 */
#include "v560term/main/pages.h"

#include "v560term/base/format.h"
#include "v560term/link/logs.h"

// Kept in the order of TabID, whose values index it.
const TabInfo TabTable[TabIDMax] = {
    {"Build", "TabBuilder", 2},  {"Exec", "TabTLX", 3},        {"Config", "TabCFG", 4}, {"SystemMsg", "TabSysMsg", 5},
    {"UserMsg", "TabUserMsg", 6}, {"CommMsg", "TabComm", 7}, {"Graph", "TabGraph", 8},
};

namespace {
// BindEvents looks the button up by the name "cb_1"; if the names differ, it goes unbound without
// any error.
const WControlSpec BlankControls[] = {
    {101, WKind::PushButton, "cb_1", "Capture Floating Window", 10, 10, 100, 14, WCS_TABSTOP},
};
WFormSpec BlankSpec()
{
    WFormSpec s;
    s.resource = "ID_TabBlank";
    s.name = "TabBlank";
    s.caption = "";
    s.w = 200;
    s.h = 100;
    s.style = WFS_CHILD;
    s.controls = BlankControls;
    return s;
}
}  // namespace

TabBlank::TabBlank() : WForm(BlankSpec()) {}

void TabBlank::BindEvents()
{
    // A press on the background brings the floating page forward.
    LeftButtonDownEvent.Bind(
        [this](WObject*, WMouseEventData*) {
            if (Page) {
                Page->BringToTop();
                Page->SetForeground();
            }
            return false;
        },
        this);
    // The floating page's close posts EvTabClosed, and the main form docks it.
    if (auto* b = dynamic_cast<WCommandButton*>(FindControl("cb_1")))
        b->ClickEvent.Bind(
            [this](WObject*, WEventData*) {
                if (Page) Page->Close();
                return false;
            },
            this);
}
