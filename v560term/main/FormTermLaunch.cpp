// What the launch pad asks of the main form: a menu command run as if it
// were chosen, and the page of a clicked target box.
#include "v560term/main/FormTerm.h"

void FormTerm::RunMenuCommand(int id)
{
    WMenuEventData d;
    d.Id = id;
    OnMenuClick(nullptr, &d);
}

void FormTerm::OnTargetBoxClick(const WString& kindName)
{
    if (kindName == WString("cfg")) {
        RefreshTargetView(0);
        tabctrl_1->SetSelected(TabConfig);
    } else if (kindName == WString("tlc")) {
        tabctrl_1->SetSelected(TabBuild);
    } else if (kindName == WString("tlx")) {
        RefreshTargetView(2);
        tabctrl_1->SetSelected(TabExec);
    }
}
