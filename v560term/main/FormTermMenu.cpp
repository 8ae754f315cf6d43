// The main menu: what each popup enables when it opens, and the commands
// that the main window itself carries out.
#include <cstring>

#include "v560term/base/boxes.h"
#include "v560term/base/help.h"
#include "v560term/base/settings.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/commthread.h"
#include "v560term/link/DLLInfo.h"
#include "v560term/link/logs.h"
#include "v560term/link/modmgr.h"
#include "v560term/main/FormTerm.h"
#include "v560term/main/FormLaunch.h"
#include "v560term/main/menu.h"
#include "v560term/project/ProjectHandler.h"
#include "v560term/commterm/TabComm.h"
#include "v560term/dialogs/dialogs.h"
#include "v560term/sysdlg/dlgdiscover.h"
#include "v560term/sysdlg/netconf.h"
#include "v560term/sysdlg/sysinfo.h"

namespace {
// EnablePopup applies a whole list by connection state first and then overrides single ids, such
// as 1045 and 1067, whose rule differs.
const int SystemItems[] = {1045, 1046, 1048, 1050, 1051, 1053, 1054, 1055, 1057, 1058};
const int ConfigItems[] = {1067, 1068, 1069, 1071, 1073};
const int BuildItems[] = {1013, 1014, 1015, 1016, 1028, 1031, 1033};
}  // namespace

// EnablePopup touches none of these ids, so opening a popup leaves the state set here as it is.
// Without a menu the call does nothing.
void FormTerm::EnableBuildCommands(bool on)
{
    if (WMenu* m = GetMenu())
        for (int id : BuildItems) m->Enable(id, on);
}

bool FormTerm::OnInitPopup(WObject*, WMenuEventData* d)
{
    // The popup arrives as a position, which is turned into a caption through this list. The list
    // has to be built with the same WithService value as the menu, or the position would pick
    // another popup's rules.
    const auto& popups = MainMenuPopups(WithService);
    if (d->Popup < 0 || d->Popup >= int(popups.size())) return false;
    EnablePopup(popups[size_t(d->Popup)]);
    return false;
}

// Branches are chosen by exact caption, ampersand included, so a caption changed in the menu table
// must be changed here too. A popup that matches no branch keeps the states its items already
// have.
void FormTerm::EnablePopup(const char* popup)
{
    WMenu* m = GetMenu();
    if (!m) return;
    const bool connected = LinkShownConnected();
    const uint32_t ifv = ModMgr::GetIFVersion();
    auto is = [popup](const char* name) { return std::strcmp(popup, name) == 0; };
    auto text = [this](int tab) {
        // The cast gives null for an empty page slot as well as for a page of another class, so
        // both count as having no text.
        auto* p = dynamic_cast<TextPage*>(Pages[tab]);
        return p && p->HasText();
    };
    if (is("&Connect")) {
        const bool open = TerminalIsConnected();
        // No second connect while one checks the controller.
        m->Enable(1035, !LinkConnected);
        m->Enable(1038, connected);
        m->Enable(1036, GlobalSettings && !GlobalSettings->LinkUseNet);
        m->Enable(1041, !open);
        m->Enable(1042, open);
    } else if (is("System")) {
        for (int id : SystemItems) m->Enable(id, connected);
        // These three lines must follow the loop, which has just set the same ids by connection
        // alone. With no connection, 1045 still ends up enabled and 1048 disabled.
        m->Enable(1045, true);
        m->Enable(1046, GlobalSettings && !GlobalSettings->GetRemoteDisplay().IsEmpty());
        m->Enable(1048, connected && ifv >= 6);
    } else if (is("QUORVANT")) {
        m->Enable(1060, connected && ifv >= 6);
        m->Enable(1063, connected && ifv >= 6);
        m->Enable(1062, connected);
    } else if (is("V&560File")) {
        m->Enable(1065, connected && ifv >= 6);
    } else if (is("Con&fig")) {
        for (int id : ConfigItems) m->Enable(id, connected);
        // Without a connection the loop has already disabled both ids. With one, they also need a
        // configuration in the page, so connected with an empty page gives 1067 off and 1068 on.
        if (connected) {
            auto* cfg = dynamic_cast<TabFormCFG2*>(Pages[TabConfig]);
            bool has = cfg && cfg->HasConfiguration();
            m->Enable(1067, has);
            m->Enable(1069, has);
        }
    } else if (is("E&xec")) {
        for (int id : {1075, 1076, 1078, 1079, 1080, 1085}) m->Enable(id, connected);
        auto* tlx = dynamic_cast<TabFormTLX2*>(Pages[TabExec]);
        // These two depend on what the Exec page holds and not on the link, so they can be enabled
        // while the loop above has disabled the rest.
        m->Enable(1082, tlx && tlx->HasSources());
        m->Enable(1084, tlx && tlx->HasExecutable());
    } else if (is("&Msg")) {
        // The three sub-popups, each as it would open.
        m->Enable(1088, LogMgr::SysLogHasData());
        m->Enable(1089, text(TabSysMsg));
        m->Enable(1090, text(TabSysMsg));
        m->Enable(1096, connected);
        m->Enable(1097, connected);
        m->Enable(1092, LogMgr::UserLogHasData());
        m->Enable(1093, text(TabUserMsg));
        m->Enable(1094, text(TabUserMsg));
        m->Enable(1103, TerminalIsConnected());
        m->Enable(1099, LogMgr::SerLogHasData());
        m->Enable(1100, text(TabCommMsg));
        m->Enable(1101, text(TabCommMsg));
    } else if (is("Gr&aph")) {
        m->Enable(1112, connected);
        m->Enable(1113, connected);
    }
}

// Runs the settings dialog and applies only what changed. The three flags are cleared first so
// that afterwards they tell about this run alone. Any result but 1 leaves without saving or
// reconnecting, and a negative page sets no start page.
void FormTerm::ShowGlobalSettings(int page)
{
    Settings* s = GlobalSettings;
    s->CommChanged = s->LinkChanged = s->MiscChanged = false;
    DlgGlobalSettings dlg;
    if (page >= 0) DlgGlobalSettings::SetStartPage(page);
    bool ran = dlg.Create(this, s);
    if (!ran || dlg.GetResult() != 1) return;
    s->Save();
    if (s->CommChanged) {
        if (TerminalIsConnected()) {
            // The connect takes the new local echo and line terminator.
            CommCut();
            OnCommConnect();
        } else {
            ShowCommState();
        }
    }
    if (s->LinkChanged) {
        // An open link is made again with the new settings; a closed one stays closed and only its
        // display is renewed.
        if (LinkConnected) LinkReconnect();
        else ShowLinkState(false);
    }
    if (s->MiscChanged) ApplyMessageFont();
    if (Launch) Launch->UpdateRemoteDisplay();
}

// The handlers are tried in turn and the first that returns true ends the chain, so an id must be
// claimed by one group only. OnSystemCommand comes last and its result is not used.
bool FormTerm::OnMenuClick(WObject*, WMenuEventData* d)
{
    // Each group of commands is carried out in a file of its own.
    if (!OnBuildCommand(d->Id) && !OnExecCommand(d->Id) && !OnConfigCommand(d->Id)) OnSystemCommand(d->Id);
    return false;
}
