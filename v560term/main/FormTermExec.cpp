// The executable, message, graph, option and help commands.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "libcomm/libcomm.h"
#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/base/help.h"
#include "v560term/base/settings.h"
#include "v560term/commterm/CommHandler.h"
#include "v560term/commterm/TabComm.h"
#include "v560term/link/DLLInfo.h"
#include "v560term/link/V560SysInfo.h"
#include "v560term/link/commthread.h"
#include "v560term/link/logs.h"
#include "v560term/link/modmgr.h"
#include "v560term/main/FormLaunch.h"
#include "v560term/main/FormTerm.h"
#include "v560term/project/ProjectHandler.h"
#include "v560term/dialogs/dialogs.h"
#include "v560term/views/DlgAsciiSend.h"
#include "v560term/views/ListTLX.h"
#include "v560term/views/smalldlgs.h"
#include "wlib/WFilePath.h"
#include "wlib/WMessageBox.h"
#include "wlib/WProcess.h"

namespace {
// The controller's reply error for a file that does not exist.
constexpr uint32_t ReplyFileNotFound = 29;

// The newest modification time of the sources the executable was compiled
// from, as its file table records them; false when one of them is missing.
bool NewestSourceTime(const WFilePath& tlx, time_t& newest)
{
    newest = 0;
    if (DllTLXLoad(tlx.c_str()) != 0) return true;
    bool all = true;
    TLXFileList* L = nullptr;
    if (DllTLXGetFileList(&L) == 0) {
        for (uint32_t i = 0; i < L->Count; ++i) {
            if (!L->List[i]->IsSource) continue;
            std::string name = L->List[i]->Name;
            for (char& c : name)
                if (c == '\\') c = '/';
            struct stat st {};
            if (stat(name.c_str(), &st) != 0) {
                all = false;
                continue;
            }
            if (st.st_mtime > newest) newest = st.st_mtime;
        }
        DllTLXFreeFileList(L);
    }
    DllTLXFree();
    return all;
}
}  // namespace

bool FormTerm::OnExecCommand(int id)
{
    auto* graph = dynamic_cast<FormGraph*>(Pages[TabGraph]);
    auto* sys = dynamic_cast<TabFormSysMsg*>(Pages[TabSysMsg]);
    auto* user = dynamic_cast<TabFormUserMsg*>(Pages[TabUserMsg]);
    switch (id) {
    case CmdStartProgram: OnStartProgram(); break;
    case CmdStopProgram: OnStopProgram(); break;
    case CmdSendExecutable: OnSendExecutable(); break;
    case CmdRetrieveCode: OnRetrieveCode(); break;
    case CmdSetPassword: OnSetPassword(); break;
    case CmdUnpack: OnUnpackLocalTlx(); break;
    case CmdFindAddress: OnFindAddress(); break;
    case CmdFindErrorAddress: OnFindErrorAddress(); break;
    case CmdExit: Close(); break;
    case CmdRemoveInvalid:
        if (Projects) Projects->RemoveInvalid();
        break;
    case CmdSysLogSave:
        LogMgr::SaveSysLog();
        if (sys) sys->UpdateToolbar();
        break;
    case CmdSysLogClear:
        if (sys) sys->SetText("");
        LogMgr::ClearSysLog();
        if (sys) sys->UpdateToolbar();
        break;
    case CmdSysLogEdit: LogMgr::ViewSysLog(); break;
    case CmdUserLogSave:
        LogMgr::SaveUserLog();
        if (user) user->UpdateToolbar();
        break;
    case CmdUserLogClear:
        if (user) user->SetText("");
        LogMgr::ClearUserLog();
        if (user) user->UpdateToolbar();
        break;
    case CmdUserLogEdit: LogMgr::ViewUserLog(); break;
    case CmdUserSendEnable: OnUserSendEnable(); break;
    case CmdUserSendDisable: OnUserSendDisable(); break;
    case CmdCommLogSave:
        LogMgr::SaveSerLog();
        if (auto* c = dynamic_cast<TabComm*>(Pages[TabCommMsg])) c->UpdateToolbar();
        break;
    case CmdCommLogClear:
        if (auto* c = dynamic_cast<TabComm*>(Pages[TabCommMsg])) c->SetText("");
        LogMgr::ClearSerLog();
        break;
    case CmdCommLogEdit: LogMgr::ViewSerLog(); break;
    case CmdAsciiSend: OnAsciiSend(); break;
    case CmdGraphCopy: if (graph) graph->CopyToClipboard(); break;
    case CmdGraphClear: if (graph) graph->Clear(); break;
    case CmdViewGraph: if (graph) graph->ViewGraph(); break;
    case CmdViewGraphData: if (graph) graph->ViewGraphData(); break;
    case CmdViewPlot: if (graph) graph->ViewPlot(); break;
    case CmdGraphSendEnable: if (graph) graph->SendEnable(); break;
    case CmdGraphSendDisable: if (graph) graph->SendDisable(); break;
    case CmdGlobalSettings: ShowGlobalSettings(-1); break;
    case CmdLoadSettings: OnLoadSettings(); break;
    case CmdSaveSettingsAs: OnSaveSettingsAs(); break;
    case CmdDllInfo: {
        DLLInfo dlg;
        dlg.Create(this);
        break;
    }
    case CmdLaunchPad: {
        WMenu* m = GetMenu();
        bool on = !m->IsChecked(CmdLaunchPad);
        m->Check(CmdLaunchPad, on);
        if (Launch) Launch->Show(on);
        break;
    }
    case CmdFloatSelected: ToggleFloat(-1); break;
    case CmdAbout: {
        AboutBox2 box;
        box.Create(this);
        break;
    }
    case CmdHelp: ShowContextHelp(1); break;
    case CmdWeb: OpenWebPage(); break;
    default:
        if (id >= CmdTabBuild && id <= CmdTabGraph) {
            tabctrl_1->SetSelected(id - CmdTabBuild);
            break;
        }
        return false;
    }
    return true;
}

// ---- the controller program

void FormTerm::OnStartProgram() { HandleLinkResult(LinkStart(this, 3)); }
void FormTerm::OnStopProgram() { HandleLinkResult(LinkStop(this, 3)); }

void FormTerm::OnSendExecutable()
{
    if (!ControllerIFVersionOK(0, 0)) return;
    auto* tlx = dynamic_cast<TabFormTLX2*>(Pages[TabExec]);
    if (!tlx || !Projects) return;
    WFilePath target;
    Projects->GetTarget(target, 2, true);
    if (target.IsEmpty()) {
        WFileDialog dlg;
        dlg.Filters = {{"Talix Executable (*.tlx)", "*.tlx"}, {"All Files (*.*)", "*.*"}};
        if (!dlg.Run(this) || !Projects->OpenFile(dlg.GetPath(), 2)) return;
        Projects->GetTarget(target, 2, true);
        if (target.IsEmpty()) return;
    }
    struct stat st {};
    const bool exists = stat(target.c_str(), &st) == 0;
    time_t newest = 0;
    WString warning;
    if (!NewestSourceTime(target, newest))
        warning = "Unable to determine whether the TLX file is up to date,\r\n because not all source files have been "
                  "found.";
    else if (exists && st.st_mtime < newest)
        warning = "Source files have been changed since last compile!";
    if (!warning.IsEmpty() &&
        WMessageBox::Message(this, warning + "\r\n\r\n" + "Send anyway?", "TLX file not up to date",
                             WMB_YESNO | WMB_ICONEXCLAMATION) != WIDYES)
        return;
    const void* data = nullptr;
    uint32_t size = 0;
    int code = 0;
    if (tlx->LoadForSend(target, data, size)) {
        if (ModMgr::GetIFVersion() >= 6) code = LinkSendProgram6(this, target.GetPath(), 3);
        else code = LinkSendProgram3(this, data, size, 3);
        tlx->FreeData();
    }
    HandleLinkResult(code);
}

void FormTerm::AskPassword(WString& password, bool& cancelled, size_t maxBytes)
{
    PswdDlg dlg;
    if (maxBytes != 0)
        dlg.SetMaxLength(maxBytes, FormatStr("The password is too long: a controller of interface version %u takes "
                                             "at most %zu characters (a letter outside ASCII counts as two or more).",
                                             unsigned(ModMgr::GetIFVersion()), maxBytes));
    dlg.Create(this);
    cancelled = dlg.GetResult() == 0;
    password = cancelled ? WString() : dlg.GetPassword();
}

void FormTerm::RetrieveCode(RunTimeErrorInfo* info)
{
    if (TempFolder.IsEmpty()) return;
    if (!ControllerIFVersionOK(0, 0)) return;
    auto* tlx = dynamic_cast<TabFormTLX2*>(Pages[TabExec]);
    if (!tlx) return;
    listtlxdata data;
    // A fresh name in the private temporary folder, owned by the record.
    std::string name = (TempFolder + "~tlxXXXXXX").str();
    int fd = mkstemp(name.data());
    if (fd < 0) {
        ShowError(this, FormatStr("Could not create a temporary file in %s: %s", TempFolder.c_str(),
                                  std::strerror(errno)));
        return;
    }
    ::close(fd);
    data.File.Set(WFilePath(WString(name)), true);
    data.ErrorInfo = info;
    WRect r = tabctrl_1->GetRectangle();
    WRect me = GetRectangle(), client = GetClientRectangle();
    data.WindowRect = {me.x + (me.w - client.w) / 2 + r.x + 20, me.y + (me.h - client.h) + r.y + 20, r.w, r.h};
    WString password;
    const uint32_t version = ModMgr::GetIFVersion();
    if (version < 6) {
        // These controllers' read of the executable carries no password, so
        // none is asked for: an entry that goes nowhere would look like a
        // check that is not made. The user is told so and may stop here.
        const WString text = FormatStr("A controller of interface version %u cannot be given a password when its "
                                       "code is read, so no password is asked for and none is checked.",
                                       unsigned(version));
        if (WMessageBox::Message(this, text + "\r\n\r\nRetrieve the code?", "Retrieve Code",
                                 WMB_OKCANCEL | WMB_ICONINFORMATION) != WIDOK)
            return;
    } else {
        bool cancelled = false;
        AskPassword(password, cancelled);
        if (cancelled) return;
        // The terminal checks the password itself. Only a missing password
        // file means there is none; any other failure ends the command
        // before the executable is read.
        WString stored;
        int code = LinkGetPassword(this, stored, 1);
        if (code != 0) {
            const bool missing = code == COMM_REPLY_ERROR && DllCommGetReplyError() == ReplyFileNotFound;
            if (!missing) {
                ShowError(this, GetCommErrMsg(code));
                HandleLinkResult(code);
                return;
            }
            stored = WString();
        }
        if (!stored.IsEmpty() && !(stored == password)) {
            ShowError(this, "Invalid password");
            return;
        }
    }
    int code = LinkGetProgram(this, data.File.GetPath().GetPath(), password, 3);
    if (code == 0) tlx->ShowListing(data);
    else HandleLinkResult(code);
}

void FormTerm::OnSetPassword()
{
    if (!ControllerIFVersionOK(0, 0)) return;
    WString password;
    bool cancelled = false;
    // A password the controller cannot take is refused in the dialog, before
    // anything is sent or its program stopped.
    AskPassword(password, cancelled, MaxPasswordBytes(ModMgr::GetIFVersion()));
    if (cancelled) return;
    if (password.IsEmpty()) {
        ShowError(this, "Cannot set an empty password");
        return;
    }
    HandleLinkResult(LinkSetPassword(this, password, 3));
}

void FormTerm::OnUnpackLocalTlx()
{
    auto* tlx = dynamic_cast<TabFormTLX2*>(Pages[TabExec]);
    if (!tlx || !Projects) return;
    WFilePath target, first;
    Projects->GetTarget(target, 2, true);
    if (target.IsEmpty()) return;
    tlx->ExtractSources(target, first);
    if (!first.IsEmpty()) Projects->OpenFile(first, 1);
}

void FormTerm::OnFindAddress()
{
    if (auto* tlx = dynamic_cast<TabFormTLX2*>(Pages[TabExec])) tlx->FocusErrorAddress();
    tabctrl_1->SetSelected(TabExec);
}

bool FormTerm::ReadRunTimeError(RunTimeErrorInfo*& info)
{
    info = nullptr;
    if (!ControllerIFVersionOK(0, 0)) return false;
    V560SysInfo si(ModMgr::GetIFVersion());
    if (!HandleLinkResult(LinkSysInfo(this, &si, 3))) return false;
    uint32_t count = si.GetTLXErrorAdrCount();
    if (count > 16) count = 16;
    std::vector<uint32_t> stored(count);
    for (uint32_t i = 0; i < count; ++i) stored[i] = si.GetTLXErrorAdr(i);
    // No error, or the all-ones first address the controller stores then.
    auto r = std::make_unique<RunTimeErrorInfo>();
    if (!r->SetFromController(si.GetLastTLXError(), stored.data(), int(count))) return true;
    info = r.release();
    return true;
}

void FormTerm::OnFindErrorAddress()
{
    RunTimeErrorInfo* info = nullptr;
    if (!ReadRunTimeError(info)) return;
    std::unique_ptr<RunTimeErrorInfo> owned(info);
    if (info) RetrieveCode(info);
    else WMessageBox::Message(this, "No error found", "Find Error Address", WMB_OK | WMB_ICONINFORMATION);
}

// ---- messages

bool FormTerm::SendUserMessage(const char* text) { return LinkSendString(this, 10000, text, 3) == 0; }

uint32_t FormTerm::DispatchStringMessage(uint32_t code, const WString& text, uint32_t lost)
{
    if (code == 10000) {
        if (auto* p = dynamic_cast<TabFormUserMsg*>(Pages[TabUserMsg])) p->AddMessage(text, lost);
        return 0;
    }
    // The user page alone shows a count with its message.
    TellLost(lost);
    if (code == 11000) {
        if (auto* p = dynamic_cast<FormGraph*>(Pages[TabGraph])) p->OnGraphMessage(text);
        return 0;
    }
    return code;
}

// The library counts the messages its full mailbox dropped in the next
// message it files, whatever its code: where that message goes to no page
// that shows the count with it (a graph sample, a run-time error notice, a
// string message for no page), the system page says at once that messages
// were lost, before any message that comes after.
void FormTerm::TellLost(uint32_t lost)
{
    if (auto* p = dynamic_cast<TabFormSysMsg*>(Pages[TabSysMsg])) p->AddLost(lost);
}

void FormTerm::OnUserSendEnable()
{
    if (LinkSendString(this, 10001, "1", 3) == 0) UserMsgOn = true;
}

void FormTerm::OnUserSendDisable()
{
    LinkSendString(this, 10001, "0", 3);
    UserMsgOn = false;
}

// ---- the ASCII transfer

void FormTerm::OnAsciiSend()
{
    if (!TerminalIsConnected()) {
        ShowError(this, "Not Connected!");
        return;
    }
    Settings* s = GlobalSettings;
    const long delay = s ? s->GetCommSendDelay() : 20;
    AsciiSendFile(uint32_t(delay > 0 ? delay : 0), int(uint8_t(s ? s->GetCommTermChar() : 13)));
}

void FormTerm::AsciiSendFile(uint32_t delay, int terminator)
{
    WFilePath last(LastASCIIPath);
    WVector<WFileFilter> filters;
    AsciiSendFilters(last.GetExtension(), filters);
    WFileDialog dlg;
    dlg.Filters = filters;
    dlg.InitialPath = last.GetDirectory() + filters[0].Pattern;
    if (!dlg.Run(this)) return;
    LastASCIIPath = dlg.GetPath();
    SaveLastPaths();
    DlgAsciiSend send(dlg.GetPath(), terminator, delay);
    send.Create(this);
}

// ---- settings files

void FormTerm::OnLoadSettings()
{
    Settings* s = GlobalSettings;
    if (!s) return;
    WFileDialog dlg;
    dlg.Filters = {{"Terminal Settings (*.ini)", "*.ini"}, {"All Files (*.*)", "*.*"}};
    dlg.InitialPath = wlib::GetProgramFolder() + "*.ini";
    if (!dlg.Run(this)) return;
    // The import shows new programs (compilers, option commands, editor,
    // remote display) and asks before it takes them; what it took is kept
    // for the next start, as the settings dialog's OK keeps its changes.
    if (!s->Import(dlg.GetPath())) return;
    s->SaveImported();
    // A link that is up stays as it was made; one that is not shows the
    // link the loaded settings will make.
    ShowLinkLabel();
}

void FormTerm::OnSaveSettingsAs()
{
    Settings* s = GlobalSettings;
    if (!s) return;
    WFileDialog dlg;
    dlg.DialogMode = WFileDialog::Mode::Save;
    dlg.Filters = {{"Terminal Settings (*.ini)", "*.ini"}, {"All Files (*.*)", "*.*"}};
    dlg.InitialPath = wlib::GetProgramFolder() + "*.ini";
    if (!dlg.Run(this)) return;
    s->Export(dlg.GetPath());
}

// ---- the editor
