#include "v560term/main/FormTerm.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "v560term/base/boxes.h"
#include "v560term/base/check.h"
#include "v560term/base/format.h"
#include "v560term/base/help.h"
#include "v560term/base/settings.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/commthread.h"
#include "v560term/link/logs.h"
#include "v560term/link/modmgr.h"
#include "v560term/link/watch.h"
#include "v560term/main/FormLaunch.h"
#include "v560term/main/menu.h"
#include "v560term/main/startup.h"
#include "v560term/project/ProjectHandler.h"
#include "v560term/commterm/TabComm.h"
#include "v560term/dialogs/dialogs.h"
#include "v560term/sysdlg/syserrmsg.h"
#include "virko/tempfiles.h"
#include "wlib/WFilePath.h"
#include "wlib/WInstanceLock.h"
#include "wlib/WMessageBox.h"

FormTerm* TheFormTerm = nullptr;

namespace {
const char* const Caption = "Quorvant V560 Controller Terminal";

enum : int { IdTab = 102, IdLabelLink, IdLabelComm, IdLinkStatus, IdCommStatus, IdFrame, IdLinkPicture, IdCommPicture };

const WControlSpec FormTermControls[] = {
    {IdTab, WKind::TabControl, "tabctrl_1", "", 0, 2, 400, 200, WCS_TABSTOP},
    {IdLabelLink, WKind::Label, "label_1", "Link", 0, 0, 20, 8},
    {IdLabelComm, WKind::Label, "label_2", "Comm", 0, 0, 20, 8},
    {IdLinkStatus, WKind::Label, "label_linkStatus", "", 0, 0, 100, 8, WCS_NOWRAP},
    {IdCommStatus, WKind::Label, "label_CommStatus", "", 0, 0, 100, 8, WCS_NOWRAP},
    {IdFrame, WKind::Label, "frame_1", "", 0, 0, 400, 1, WCS_ETCHED},
    {IdLinkPicture, WKind::Picture, "pict_LinkStatus", "", 0, 0, 10, 10},
    {IdCommPicture, WKind::Picture, "pict_CommStatus", "", 0, 0, 10, 10},
};

WFormSpec FormTermSpec()
{
    WFormSpec s;
    s.resource = "ID_FormTerm";
    s.name = "FormTerm";
    s.caption = Caption;
    s.w = 400;
    s.h = 230;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_SIZING | WFS_MINBOX | WFS_MAXBOX | WFS_HIDDEN;
    s.icon = 100;
    s.menu = MainMenuTable(ServiceMode);
    s.statusBar = true;
    s.controls = FormTermControls;
    return s;
}

WString DefaultOSPath, DefaultOtherPath;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// The folder part of a path is there to be used.
bool FolderAccessible(const WString& path)
{
    size_t slash = path.str().find_last_of('/');
    if (slash == std::string::npos) return false;
    WString folder = path.Substring(0, int(slash) + 1);
    return access(folder.c_str(), R_OK | X_OK) == 0;
}

// A private folder for this process's temporary files (TMP, TEMP, else the
// program folder as the parent).
WString MakeTempFolder()
{
    WString base;
    if (const char* t = std::getenv("TMP"); t && *t) base = t;
    else if (const char* t2 = std::getenv("TEMP"); t2 && *t2) base = t2;
    else base = wlib::GetProgramFolder();
    if (!base.IsEmpty() && base[base.GetLength() - 1] != '/') base += "/";
    std::string tmpl = (base + "v560term-XXXXXX").str();
    if (!mkdtemp(tmpl.data())) {
        tmpl = "/tmp/v560term-XXXXXX";
        if (!mkdtemp(tmpl.data())) return WString();
    }
    // Removed with what it holds (the logs among it) should INT, TERM or HUP
    // end the terminal.
    TemporaryMade(KeepTemporary(AT_FDCWD, tmpl.c_str(), true));
    return WString(tmpl) + "/";
}
}  // namespace

void SetLastPathDefaults(const WString& programFolder, const WString& startFolder)
{
    DefaultOSPath = programFolder;
    DefaultOtherPath = startFolder;
    if (!DefaultOtherPath.IsEmpty() && DefaultOtherPath[DefaultOtherPath.GetLength() - 1] != '/')
        DefaultOtherPath += "/";
}

const WString& GetStartFolderPath()
{
    if (DefaultOtherPath.IsEmpty()) {
        char cwd[4096];
        SetLastPathDefaults(wlib::GetProgramFolder(), getcwd(cwd, sizeof cwd) ? WString(cwd) : WString("/"));
    }
    return DefaultOtherPath;
}

FormTerm::FormTerm() : WForm(FormTermSpec()), WithService(ServiceMode)
{
    TempFolder = MakeTempFolder();
    if (DefaultOSPath.IsEmpty()) {
        char cwd[4096];
        SetLastPathDefaults(wlib::GetProgramFolder(), getcwd(cwd, sizeof cwd) ? WString(cwd) : WString("/"));
    }
    LastOSPath = DefaultOSPath;
    LastPersistentPath = LastCfgPath = LastASCIIPath = DefaultOtherPath;
    TheFormTerm = this;
    MainForm = this;
    MainFormHost = this;
    ErrorBoxDiverter = [](const WString& text) { return TheFormTerm && TheFormTerm->TellWithoutBox(text); };
}

// Once the user has asked to close, an error (a command that failed while
// its wait held the close) gets no box of its own: a box would hold the
// close, behind a window that is going, until someone answers it. It goes on
// the system page and its log while they are there, and to standard error,
// which outlives the window's logs. What the user's own command did not
// finish (a program sent whose flush failed, settings not saved) is also
// kept for one box at the end of the close, when the link has gone and
// nothing can hold the close any more; what the terminal read on its own (a
// notice) is the logs' alone.
bool FormTerm::TellWithoutBox(const WString& text)
{
    if (!CloseAsked()) return false;
    std::string line = text.str();
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    if (auto* p = dynamic_cast<TabFormSysMsg*>(Pages[TabSysMsg])) p->AddMessage(WString(line.c_str()), 0);
    std::fprintf(stderr, "v560term: %s\n", line.c_str());
    if (!ReadingOnItsOwn) UntoldAtClose.push_back(text);
    return true;
}

void FormTerm::TellUntoldAtClose()
{
    if (UntoldAtClose.empty()) return;
    // Only a close asked amid the terminal's work found it at work; the
    // close's own failures (its saves) come after everything has ended.
    WString text = CloseHeldAtWork ? "The window was closed while the terminal was still at work. This did not finish:"
                                   : "The window was closed. This did not finish:";
    for (const WString& t : UntoldAtClose) text += "\r\n\r\n" + t;
    UntoldAtClose.clear();
    WMessageBox::Message(nullptr, text, "Error", WMB_OK | WMB_ICONERROR);
}

FormTerm::~FormTerm()
{
    // A form that was never closed still lets go of the project model.
    if (Projects) {
        SetProjectDirtyHandler(nullptr);
        ProjectSingle::IsNextGen = nullptr;
        delete Projects;
        Projects = nullptr;
    }
    if (TheFormTerm == this) TheFormTerm = nullptr;
    if (MainForm == this) MainForm = nullptr;
    if (MainFormHost == this) MainFormHost = nullptr;
    if (!TempFolder.IsEmpty()) {
        nftw(TempFolder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        ForgetTemporaryName(TempFolder.Substring(0, int(TempFolder.GetLength()) - 1).c_str());
    }
}

Settings* FormTerm::GetSettings() const { return GlobalSettings; }

ProjectSingle* FormTerm::CurrentProject() const { return Projects ? Projects->GetProject() : nullptr; }

void FormTerm::CreateControls()
{
    Attach(tabctrl_1, IdTab);
    Attach(label_1, IdLabelLink);
    Attach(label_2, IdLabelComm);
    Attach(label_linkStatus, IdLinkStatus);
    Attach(label_CommStatus, IdCommStatus);
    Attach(frame_1, IdFrame);
    auto link = std::make_unique<ConnectStatusBox>(0);
    auto comm = std::make_unique<ConnectStatusBox>(0);
    LinkStatusBox = link.get();
    CommStatusBox = comm.get();
    AttachObject(std::move(link), IdLinkPicture, WKind::Picture);
    AttachObject(std::move(comm), IdCommPicture, WKind::Picture);
}

void FormTerm::BindEvents()
{
    CreateEvent.Bind(this, &FormTerm::OnCreate);
    CloseEvent.Bind(this, &FormTerm::OnClose);
    // A close held by a running command stops that command at its next
    // piece, so that the close is not held for the rest of a long transfer
    // or a flush that never ends.
    CloseHeldEvent.Bind(
        [this](WObject*, WEventData*) {
            CloseHeldAtWork = true;
            MarkInstanceClosing();
            if (CT) CT->AskStop();
            return false;
        },
        this);
    HelpEvent.Bind(this, &FormTerm::OnHelp);
    UserEvent.Bind(this, &FormTerm::OnUserEvent);
    tabctrl_1->SelectEvent.Bind(this, &FormTerm::OnTabSelect);
    // A double click on a state label opens the settings at its page.
    label_linkStatus->LeftButtonDoubleEvent.Bind(
        [this](WObject*, WMouseEventData*) { ShowGlobalSettings(DlgGlobalSettings::PageLink); return false; }, this);
    label_CommStatus->LeftButtonDoubleEvent.Bind(
        [this](WObject*, WMouseEventData*) { ShowGlobalSettings(DlgGlobalSettings::PageComm); return false; }, this);
    if (WMenu* m = GetMenu()) {
        m->ClickEvent.Bind(this, &FormTerm::OnMenuClick);
        m->InitPopupMenuEvent.Bind(this, &FormTerm::OnInitPopup);
    }
    ResizeEvent.Bind([this](WObject*, WEventData*) { OnResize(); return false; }, this);
}

// ---- creation

bool FormTerm::OnCreate(WObject*, WEventData*)
{
    // 1-5: failed checks get the box; this window owns the instance from
    // here on (the start handler took the lock); the platform check of the
    // older system always passes here.
    SetTermCheckRoutine(TerminalCheckFailed);
    BringToTop();
    SetForeground();
    // 6: the service popup is left out of the menu table unless "-WESNU".
    // 7
    setenv("TZ", "GMT0", 1);
    tzset();
    // 8
    IniInit();
    CreateSettings();
    // 9
    ReadLastPaths();
    // 10
    Settings* s = GlobalSettings;
    if (!SetTalixVersion(uint32_t(s->DefaultTalixVer), uint32_t(s->DefaultHW))) {
        s->DefaultTalixVer = int(GetTalixVersion());
        s->DefaultHW = int(GetTalixHw());
    }
    // 11: a library that cannot be loaded ends the program (255).
    ModMgr::SetIFVersion(TalixVersionToIFVersion(GetTalixVersion()));
    // 12
    CreateWatchThread();
    // 13
    Projects = new ProjectHandler(GlobalSettings, 15);
    ProjectSingle::IsNextGen = [] { return TheFormTerm && TheFormTerm->IsNextGen(); };
    // 14
    Launch = new FormLaunch();
    Launch->SetUserData(CurrentProject());
    Launch->Create(this);
    LaunchPad = Launch;
    // 15: half the work area's width, yet wide enough (as far as the work
    // area allows) for the status bar's panes to show whole, the rest of the
    // bar as wide as the bar is high for the size grip.
    WRect work = wlib::GetWorkArea();
    WRect pad = Launch->GetRectangle();
    WRect r{pad.x + pad.w, pad.y, work.w / 2, pad.h};
    if (WStatusBar* sb = GetStatusBar()) {
        const int frame = GetRectangle().w - GetClientRectangle().w;
        r.w = std::max(r.w, std::min(work.w, StatusPanesWidth() + sb->GetHeight() + frame));
    }
    // 16
    BuildStatusBar();
    // 17
    SetMinTrackSize(300, pad.h / 2);
    // 18
    LoadPlacement(r, -1);
    SetNormalRectangle(r);
    OnResize();
    // 19: the tab height follows the form's font (10 vertical units + 4).
    {
        int x = 0, y = 10;
        DialogToPixels(x, y, wlib::WRound::Truncate);
        tabctrl_1->SetItemSize(0, y + 4);
    }
    // 20
    LogMgr::Init(TempFolder);
    // 21
    for (int id = 0; id < TabIDMax; ++id) {
        tabctrl_1->InsertItem(id, TabTable[id].Caption);
        CreatePage(id, false);
        tabctrl_1->Attach(id, Pages[id]);
    }
    // 22
    Projects->SetMenu(GetMenu(), "File/Load Recent");
    ApplyMessageFont();
    OnResize();
    tabctrl_1->SetSelected(TabBuild);
    // 23
    ShowLinkState(false);
    ShowCommState();
    // 24: the splash stays up at least this long.
    wlib::WaitPumping([] { return false; }, 1000, WPump::All);
    CloseSplash();
    // 25
    BringToTop();
    SetForeground();
    Show(true);
    // The frame's size is known once the window is shown: place it again so
    // that the stored outer rectangle is the one it gets.
    SetNormalRectangle(r);
    Launch->SetPinned(true);
    Launch->Show(true);
    Launch->Invalidate();
    // The launch pad's buttons take no keys meant for the main window: the
    // main window stays the active one.
    SetForeground();
    // 26: "-tlc" wins over "-tlx"; without either the most recent project.
    if (!CmdTLCFile.IsEmpty()) Projects->OpenFile(WFilePath(CmdTLCFile), ID_tlc);
    else if (!CmdTLXFile.IsEmpty()) Projects->OpenFile(WFilePath(CmdTLXFile), ID_tlx);
    else Projects->OpenHistoryEntry(0);
    // 27: from here on every change of the project reaches the form.
    SetProjectDirtyHandler([](EventProjectDirty& e) {
        if (TheFormTerm) TheFormTerm->OnProjectDirty(e);
    });
    // 28
    for (int kind = 0; kind < TargetCount; ++kind) Launch->RefreshTarget(kind);
    // 29
    ShowProjectFolder(false);
    // 30
    SetBuildProject(true, CurrentProject());
    WFilePath target;
    Projects->GetTarget(target, ID_tlx, true);
    if (auto* p = dynamic_cast<TabFormTLX2*>(Pages[TabExec])) p->LoadFile(target.GetPath());
    Projects->GetTarget(target, ID_cfg, true);
    if (auto* p = dynamic_cast<TabFormCFG2*>(Pages[TabConfig])) p->LoadFile(target.GetPath());
    // 31
    FileWatchEnabled = true;
    StartFileWatch();
    // 32
    CreateCommThread();
    CT->AskStopFor = [this](LinkCommand cmd) { return AskStopForCommand(int(cmd)); };
    CT->AskStopBefore = [this](LinkCommand cmd) { return AskStopBeforeCommand(LinkCommandTitle(cmd)); };
    StartWatchThread();
    // 33
    SetMinTrackSize(400, 300);
    // What the terminal base reported while it started is shown now.
    ShowPendingReports();
    return false;
}

void FormTerm::ReadLastPaths()
{
    if (auto ini = IniOpen()) {
        LastOSPath = ini->GetString("LASTFILES", "LastOSPath", DefaultOSPath);
        LastPersistentPath = ini->GetString("LASTFILES", "LastPersistentPath", DefaultOtherPath);
        LastCfgPath = ini->GetString("LASTFILES", "LastCfgPath", DefaultOtherPath);
        LastASCIIPath = ini->GetString("LASTFILES", "LastASCIIPath", DefaultOtherPath);
    }
    if (!FolderAccessible(LastOSPath)) LastOSPath = DefaultOSPath;
    if (!FolderAccessible(LastPersistentPath)) LastPersistentPath = DefaultOtherPath;
    if (!FolderAccessible(LastCfgPath)) LastCfgPath = DefaultOtherPath;
    if (!FolderAccessible(LastASCIIPath)) LastASCIIPath = DefaultOtherPath;
}

void FormTerm::SaveLastPaths()
{
    auto ini = IniOpen();
    if (!ini) return;
    ini->SetString("LASTFILES", "LastOSPath", LastOSPath);
    ini->SetString("LASTFILES", "LastPersistentPath", LastPersistentPath);
    ini->SetString("LASTFILES", "LastCfgPath", LastCfgPath);
    ini->SetString("LASTFILES", "LastASCIIPath", LastASCIIPath);
    ini->Write();
}

// ---- closing

bool FormTerm::OnClose(WObject*, WEventData*)
{
    // 1-2
    Closing = true;
    MarkInstanceClosing();
    if (Launch) Launch->Show(false);
    Show(false);
    // 3
    SetProjectDirtyHandler(nullptr);
    // 4
    CommCut();
    // The quit ends the link (the library's unload would close it): what it
    // brought and nobody has seen yet, and the count of any messages
    // dropped, is told on its pages and in their logs first.
    if (LinkConnected) {
        // The graph stop the Graph page sends as it goes goes out now, while
        // the link is up; the page then finds it cut and sends nothing more.
        // It shows no box: the window has gone, and a controller that is
        // gone or frozen must not keep the program from ending.
        if (auto* p = dynamic_cast<FormGraph*>(Pages[TabGraph])) p->StopAtClose();
        LinkConnected = false;
        LinkDisConnect(this, 0);
        TellWhatTheLinkLeft();
    }
    // 5
    DeleteWatchThread();
    // 6
    for (int id = 0; id < TabIDMax; ++id)
        if (Floating[id]) {
            tabctrl_1->SetSelected(id);
            ToggleFloat(id);
        }
    // 7
    FileWatchEnabled = false;
    StopFileWatch();
    // 8
    while (tabctrl_1->GetItemCount() > 0) tabctrl_1->DeleteItem(0);
    // 9
    for (int id = 0; id < TabIDMax; ++id)
        if (Pages[id]) {
            Pages[id]->Destroy();
            delete Pages[id];
            Pages[id] = nullptr;
        }
    // 10
    SavePlacement(GetNormalRectangle(), -1);
    // 11
    if (Launch) {
        Launch->Destroy();
        LaunchPad = nullptr;
        delete Launch;
        Launch = nullptr;
    }
    // 12
    LogMgr::Done();
    // 13: the handler stores the history as it goes.
    if (Projects) {
        Projects->AddCurrentToHistory(true);
        delete Projects;
        Projects = nullptr;
    }
    ProjectSingle::IsNextGen = nullptr;
    // 14: the status pictures belong to the form's controls.
    LinkStatusBox = CommStatusBox = nullptr;
    CloseSysErrMsg();
    // 15
    ModMgr::UnloadAll();
    DeleteCommThread();
    // What the user's commands or the close's own saves did not finish is
    // told now: the link has gone, and the answer only ends the program.
    TellUntoldAtClose();
    // 16
    ReleaseInstance();
    MainFormHost = nullptr;
    MainForm = nullptr;
    TheFormTerm = nullptr;
    // 17: the close goes on; the application then ends its loop with 0.
    if (WApplication* app = WApplication::Get(); app && app->GetMainForm() == this) app->Quit(0);
    return false;
}

bool FormTerm::OnHelp(WObject*, WEventData*)
{
    int sel = tabctrl_1->GetSelected();
    if (sel >= 0 && sel < TabIDMax) ShowContextHelp(TabTable[sel].HelpTopic);
    return false;
}

void FormTerm::ShowProjectFolder(bool withEmpty)
{
    WFilePath folder;
    if (ProjectSingle* p = CurrentProject()) p->GetProjectFolder(folder);
    if (folder.IsEmpty() && !withEmpty) {
        SetText(Caption);
        return;
    }
    SetText(WString(Caption) + " - " + folder.GetPath());
    if (!folder.IsEmpty() && chdir(folder.GetPath().c_str()) != 0) {
        // A folder that went away leaves the current directory as it was.
    }
}

void FormTerm::OnProjectDirty(EventProjectDirty& e)
{
    if (!Projects || e.Project != Projects->GetProject()) return;
    if (Launch) Launch->RefreshTarget(e.Kind);
    ShowProjectFolder(true);
    RefreshTargetView(e.Kind);
}

// ---- posted events

bool FormTerm::OnUserEvent(WObject*, WUserEventData* d)
{
    std::unique_ptr<UsrEvent> ev = d->TakeObject<UsrEvent>();
    TERM_CHECK_AS(ev != nullptr, "E != 0", __FILE__, __LINE__);
    HandleUserEvent(this, std::move(ev));
    return false;
}

void FormTerm::OnControllerMsg(int code, const WString& text, int lost)
{
    static bool HandlingRunTimeError = false;
    const uint32_t dropped = uint32_t(lost > 0 ? lost : 0);
    // The library's own message of a count that no message carried: the
    // count alone, told at once.
    if (uint32_t(code) == COMM_MSG_LOST_ONLY) {
        TellLost(dropped);
        return;
    }
    if (code == 11) {
        // The notice has no page: its count is told before anything its
        // handling shows or waits for.
        TellLost(dropped);
        // Once the user has asked to close, a notice reads nothing more: a
        // dying controller must not hold the close with its time-outs.
        if (text == "0" || HandlingRunTimeError || CloseAsked()) return;
        // The connect's check decides on the controller first: a notice
        // served in its waits reads nothing and shows nothing; it is handled
        // once the check has passed, and goes with a refused controller.
        if (CheckingController) {
            NoticeDuringCheck = text;
            return;
        }
        HandlingRunTimeError = true;
        // The question is asked once however many reports arrive meanwhile;
        // OK reads the executable back and shows the error in its listing.
        ++RunTimeErrorAsks;
        RunTimeErrorInfo* info = nullptr;
        ReadingOnItsOwn = true;
        const bool read = LinkConnected && ReadRunTimeError(info) && info;
        ReadingOnItsOwn = false;
        if (read) {
            std::unique_ptr<RunTimeErrorInfo> report(info);
            if (!CloseAsked() && report->AskLocate()) RetrieveCode(report.get());
        }
        HandlingRunTimeError = false;
        return;
    }
    if (code >= 10000) {
        DispatchStringMessage(uint32_t(code), text, dropped);
        return;
    }
    if (auto* p = dynamic_cast<TabFormSysMsg*>(Pages[TabSysMsg])) p->AddMessage(text, dropped);
    if ((code == 0 || code == 5) && !SysErrMsgActive()) ShowSysErrMsg();
}

void FormTerm::OnCommMsg(int kind, const WString& text)
{
    if (kind == 0) CommCut();
    else if (kind == 1) {
        // The page shows the text and writes it to the serial log.
        if (auto* p = dynamic_cast<TabComm*>(Pages[TabCommMsg])) p->ShowReceived(text);
        else LogMgr::WriteSerLog(text);
    }
}

void FormTerm::OnTabClosed(int id)
{
    TERM_CHECK_AS(id >= 0 && id < TabIDMax, "ID >= 0 && ID < TabIDMax", __FILE__, __LINE__);
    ToggleFloat(id);
}

// ---- file watch: a GUI-thread timer, so the Build page is only touched here

void FormTerm::StartFileWatch()
{
    if (!FileWatchEnabled || IsFileWatchRunning()) return;
    if (!FileWatch) {
        FileWatch = std::make_unique<WTimer>();
        FileWatch->TimerEvent.Bind([this](WObject*, WEventData*) { OnFileWatchTick(); return false; }, this);
    }
    FileWatch->Start(1000, true);
}

void FormTerm::StopFileWatch()
{
    if (FileWatch) FileWatch->Stop();
}

bool FormTerm::IsFileWatchRunning() const { return FileWatch && FileWatch->IsActive(); }

void FormTerm::OnFileWatchTick()
{
    if (tabctrl_1->GetSelected() == TabBuild || Floating[TabBuild])
        if (auto* p = dynamic_cast<TabFormBuilder*>(Pages[TabBuild])) p->CheckViewedFile();
}

void FormTerm::SetBuildProject(bool set, ProjectSingle* project)
{
    StopFileWatch();
    if (auto* p = dynamic_cast<TabFormBuilder*>(Pages[TabBuild])) {
        if (set) p->SetProject(project);
        else p->ScanSources();
    }
    StartFileWatch();
}
