// The system and connection commands: the Connect, System and service menus.
#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/base/settings.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/commthread.h"
#include "v560term/main/FormTerm.h"
#include "v560term/dialogs/dialogs.h"
#include "v560term/sysdlg/dlgdiscover.h"
#include "v560term/sysdlg/netconf.h"
#include "v560term/sysdlg/sysinfo.h"
#include "v560term/views/V560FSys.h"
#include "wlib/WFilePath.h"

namespace {
// The folder of the last file of a kind joined with the kind's pattern.
WString StartPath(const WString& last, const char* pattern)
{
    // The pattern is appended directly, with no separator put in between here.
    return WFilePath(last).GetDirectory() + pattern;
}
}  // namespace

// Returns false on cancel and leaves chosen untouched, so callers can return at once with their
// remembered path unchanged. The dialog opens in the folder of last and offers the given kind
// first, then all files.
bool FormTerm::ChooseFile(bool save, const WString& last, const char* kindText, const char* pattern, WString& chosen)
{
    WFileDialog dlg;
    dlg.DialogMode = save ? WFileDialog::Mode::Save : WFileDialog::Mode::Open;
    dlg.Filters = {{kindText, pattern}, {"All Files (*.*)", "*"}};
    dlg.InitialPath = StartPath(last, pattern);
    if (!dlg.Run(this)) return false;
    chosen = dlg.GetPath();
    return true;
}

// Follows the pattern shared by most transfer commands: check the controller's version, run the
// link operation, and pass its code to HandleLinkResult.
void FormTerm::OnSetTime()
{
    if (!ControllerIFVersionOK(0, 0)) return;
    HandleLinkResult(LinkSetTime(this, 3));
}

void FormTerm::OnSendPersistent()
{
    if (!ControllerIFVersionOK(0, 0)) return;
    WString file;
    if (!ChooseFile(false, LastPersistentPath, "Talix Persistent Data (*.tld)", "*.tld", file)) return;
    // Remembered and saved before the transfer, so the next dialog starts in this folder even if
    // sending fails.
    LastPersistentPath = file;
    SaveLastPaths();
    HandleLinkResult(LinkSendPersistent(this, file, 3));
}

void FormTerm::OnRetrievePersistent()
{
    if (!ControllerIFVersionOK(0, 0)) return;
    WString file;
    if (!ChooseFile(true, LastPersistentPath, "Talix Persistent Data (*.tld)", "*.tld", file)) return;
    // Kept in memory only: the ini file gets it with the next write of the
    // last paths by another command.
    LastPersistentPath = file;
    HandleLinkResult(LinkGetPersistent(this, file, 3));
}

void FormTerm::OnDeletePersistent()
{
    if (!ControllerIFVersionOK(0, 0)) return;
    HandleLinkResult(LinkClearPersistent(this, 3));
}

void FormTerm::OnSendOperatingSystem()
{
    if (!ControllerIFVersionOK(0, 0)) return;
    WString file;
    if (!ChooseFile(false, LastOSPath, "Talix Operating System (*.bin)", "*.bin", file)) return;
    LastOSPath = file;
    SaveLastPaths();
    Settings* s = GlobalSettings;
    // Read once before the transfer, so the flag sent to the controller and the decision to cut
    // the link afterwards rest on the same value.
    const bool autoBoot = s->LinkAutoBoot != 0;
    int code = LinkSendOS(this, file, autoBoot ? 1 : 0, 3);
    HandleLinkResult(code);
    // The rebooting controller drops its network connection.
    if (code == 0 && autoBoot && s->LinkUseNet) CutAfterReboot();
}

// A rebooted controller has forgotten the user-message switch: switching it
// off first would only reach a controller that is gone and show a box.
void FormTerm::CutAfterReboot()
{
    UserMsgOn = false;
    LinkCut();
}

void FormTerm::OnBootController()
{
    int code = LinkReboot(this, 3);
    HandleLinkResult(code);
    // The link is cut only if the reboot command returned 0 and the link runs over the network; a
    // failed command or another kind of link leaves it open.
    if (code == 0 && GlobalSettings->LinkUseNet) CutAfterReboot();
}

// Serves both monitor commands: the serial one asks for version 2 with mode 0, the network one for
// version 6 with mode 1.
void FormTerm::OnMonitor(unsigned required, uint32_t mode)
{
    if (!ControllerIFVersionOK(required, 5)) return;
    HandleLinkResult(LinkTerminal(this, mode, 3));
}

// Browses one file system of the controller, "sys:" or "usr:". Temporary folder, flushing and
// editor are set before Create. The browser is local to this call, so its end code is read right
// after Create returns, and a failed Create reports no link result.
void FormTerm::OnFileBrowser(const char* fileSystem)
{
    if (!ControllerIFVersionOK(6, 5)) return;
    V560FSys browser(fileSystem);
    browser.SetTempFolder(TempFolder);
    // The stored option is the negative one, so it is inverted here.
    browser.SetFlushOnClose(!NoFlushOnClose);
    browser.SetEditor([this](const WString& path) { EditFile(path, 1, true); });
    if (!browser.Create(this)) return;
    HandleLinkResult(browser.GetEndCode());
}

// Carries out one command and returns true if the id belongs to this group, whether or not the
// command itself succeeded. An unknown id returns false and changes nothing.
bool FormTerm::OnSystemCommand(int id)
{
    switch (id) {
    case CmdLinkConnect: OnLinkConnect(); break;
    case CmdLinkAutoBaud: OnLinkAutoBaud(); break;
    case CmdLinkCheck: OnLinkCheck(); break;
    case CmdLinkCut: LinkCut(); break;
    case CmdRemoteDisplay: StartRemoteDisplay(""); break;
    // Both settings commands open the same dialog and differ only in the start page.
    case CmdLinkSettings: ShowGlobalSettings(DlgGlobalSettings::PageLink); break;
    case CmdCommConnect: OnCommConnect(); break;
    case CmdCommCut: CommCut(); break;
    case CmdCommSettings: ShowGlobalSettings(DlgGlobalSettings::PageComm); break;
    case CmdDiscover: {
        DlgDiscover dlg;
        dlg.Create(this);
        // Focus is taken back to the main window once the dialog's Create has returned.
        SetFocus();
        break;
    }
    case CmdNetConf:
        // The version is checked here for this command, whereas the file browser and monitor
        // commands do it inside their own methods.
        if (ControllerIFVersionOK(6, 5)) NetworkConfig(*this);
        break;
    case CmdSetTime: OnSetTime(); break;
    case CmdSysInfo: GetSystemInfo(*this); break;
    case CmdSendPersistent: OnSendPersistent(); break;
    case CmdGetPersistent: OnRetrievePersistent(); break;
    case CmdDeletePersistent: OnDeletePersistent(); break;
    case CmdSendOS: OnSendOperatingSystem(); break;
    case CmdBoot: OnBootController(); break;
    case CmdSysVolume: OnFileBrowser("sys:"); break;
    case CmdSerialMonitor: OnMonitor(2, 0); break;
    case CmdNetMonitor: OnMonitor(6, 1); break;
    case CmdExplore: OnFileBrowser("usr:"); break;
    default: return false;
    }
    return true;
}
