// The terminal's main window: menu, the seven pages in a tab control, the
// status bar with the link and terminal-connection states, and the launch
// pad beside it. It is the target of every event that worker threads post.
#pragma once

#include <memory>
#include <vector>

#include "v560term/link/MainFormServices.h"
#include "v560term/main/pages.h"
#include "v560term/main/statusbox.h"
#include "wlib/WFilePath.h"
#include "wlib/bars.h"

class FormLaunch;
class ProjectHandler;
class ProjectSingle;
class Settings;
class RunTimeErrorInfo;
struct EventProjectDirty;

// Command numbers of the main menu.
enum MenuCmd : int {
    CmdNewProject = 1002, CmdOpenCfg = 1004, CmdOpenTlc, CmdOpenTlx, CmdRemoveInvalid = 1009, CmdExit = 1011,
    CmdMake = 1013, CmdMakeAsm, CmdMakeListing, CmdMakeMakefile, CmdViewLarge = 1019, CmdViewSmall, CmdViewList,
    CmdViewDetails, CmdSortName = 1024, CmdSortInclude, CmdSortPath, CmdSortDate, CmdRefresh, CmdExplorer = 1030,
    CmdGrep, CmdCopyFiles = 1033, CmdLinkConnect = 1035, CmdLinkAutoBaud, CmdLinkCheck, CmdLinkCut, CmdLinkSettings,
    CmdCommConnect = 1041, CmdCommCut, CmdCommSettings, CmdDiscover = 1045, CmdRemoteDisplay, CmdNetConf = 1048,
    CmdSetTime = 1050, CmdSysInfo, CmdSendPersistent = 1053, CmdGetPersistent, CmdDeletePersistent,
    CmdSendOS = 1057, CmdBoot, CmdSysVolume = 1060, CmdSerialMonitor = 1062, CmdNetMonitor, CmdExplore = 1065,
    CmdSendConfig = 1067, CmdRetrieveConfig, CmdCheckConfig, CmdTestIO = 1071, CmdCalibrate = 1073,
    CmdStartProgram = 1075, CmdStopProgram, CmdSendExecutable = 1078, CmdRetrieveCode, CmdSetPassword,
    CmdUnpack = 1082, CmdFindAddress = 1084, CmdFindErrorAddress, CmdSysLogSave = 1088, CmdSysLogClear,
    CmdSysLogEdit, CmdUserLogSave = 1092, CmdUserLogClear, CmdUserLogEdit, CmdUserSendEnable = 1096,
    CmdUserSendDisable, CmdCommLogSave = 1099, CmdCommLogClear, CmdCommLogEdit, CmdAsciiSend = 1103,
    CmdGraphCopy = 1105, CmdGraphClear, CmdViewGraph = 1108, CmdViewGraphData, CmdViewPlot,
    CmdGraphSendEnable = 1112, CmdGraphSendDisable, CmdGlobalSettings = 1115, CmdLoadSettings,
    CmdSaveSettingsAs, CmdDllInfo = 1119, CmdLaunchPad = 1121, CmdTabBuild = 1124, CmdTabGraph = 1130,
    CmdFloatSelected = 1131, CmdAbout = 1133, CmdHelp = 1135, CmdWeb = 1137, CmdRecentFirst = 2000,
};

class FormTerm : public WForm, public MainFormServices {
public:
    FormTerm();
    ~FormTerm() override;

    // ---- creation and closing
    bool IsClosing() const override { return Closing; }
    Settings* GetSettings() const;
    void SaveLastPaths();
    const WString& GetTempFolder() const { return TempFolder; }
    const WString& GetLastOSPath() const { return LastOSPath; }
    const WString& GetLastCfgPath() const { return LastCfgPath; }
    ProjectHandler* GetProjects() const { return Projects; }
    // The open project; null before creation and after closing.
    ProjectSingle* CurrentProject() const;

    // ---- pages
    void CreatePage(int id, bool floating);
    void ToggleFloat(int id);
    void SavePlacement(const WRect& r, int id);
    void LoadPlacement(WRect& r, int id);
    void RefreshTargetView(int kind);
    void ApplyMessageFont();
    void EnableAllWindows();
    void DisableAllWindows();
    TabPage* GetPage(int id) const { return id >= 0 && id < TabIDMax ? Pages[id] : nullptr; }
    bool IsFloating(int id) const { return id >= 0 && id < TabIDMax && Floating[id]; }
    WTabControl* GetTabControl() const { return tabctrl_1; }
    bool IsStale(int kind) const { return kind >= 0 && kind < 3 && Stale[kind]; }

    // ---- link and terminal connection
    bool LinkConnect();
    void ReadControllerSets();
    // The graph stop that every connect sends; a lost link is cut and told.
    void StopGraphAtConnect();
    bool CheckConnectedController();
    void LinkCut();
    void LinkReconnect();
    // The link is held (also while the connect's controller check runs).
    bool IsLinkConnected() const { return LinkConnected; }
    // The link as the window shows it: held, and its controller checked.
    bool LinkShownConnected() const { return LinkConnected && !CheckingController; }
    // held: the link is held; it shows connected once its controller check has passed.
    void ShowLinkState(bool held);
    void CommCut();
    void ShowCommState();
    void ConnectLinkToHost(const WString& host);
    void ConnectCommToHost(const WString& host);
    void SetIFVersion(uint32_t version);
    void SetTalixVersionForIF(uint32_t version, uint32_t hw);
    void BuildStatusBar();
    // The width of the status bar's panes, from its left edge to the end of the last.
    static int StatusPanesWidth();
    bool HandleLinkResult(int code);
    // A link command's failure that its caller reports (owner: the box's
    // owner, null for the main form): see FormTermLink.cpp.
    void TellLinkFailure(WWindow* owner, int code, const WString& text);
    // The user has asked the window to close: its close handler runs, or the
    // close waits for a nested wait to end.
    bool CloseAsked() const { return Closing || IsCloseHeld(); }
    bool ControllerIFVersionOK(unsigned required, unsigned op);
    bool IsNextGen() const { return NextGen; }
    ConnectStatusBox* GetLinkStatusBox() const { return LinkStatusBox; }
    ConnectStatusBox* GetCommStatusBox() const { return CommStatusBox; }
    WLabel* GetLinkStatusLabel() const { return label_linkStatus; }
    WLabel* GetCommStatusLabel() const { return label_CommStatus; }

    // ---- menu
    void EnableBuildCommands(bool on);
    void ShowGlobalSettings(int page);
    void OnLinkConnect();
    bool LinkAutoBaudConnect();
    void OnLinkAutoBaud();
    // A controller before interface 6 refused a command while its program
    // runs: whether the user lets the program be stopped for it.
    bool AskStopForCommand(int cmd);
    // Asks whether the controller's program may be stopped for the command
    // (its caption and name); true: yes.
    bool AskStopBeforeCommand(const WString& command);
    // Stops the controller's program for the command after the user's yes,
    // unless this terminal stopped it already; true when it is stopped.
    bool StopProgramFor(const WString& command);
    void OnLinkCheck();
    void OnCommConnect();

    // ---- File, Build page and editor commands (FormTermBuild.cpp); true:
    // the command was one of these and has been carried out
    bool OnBuildCommand(int id);
    // Editor, browser, remote display and files opened by kind (FormTermEditor.cpp).
    // EditFile: false when the file is missing and the user wants to search it.
    bool EditFile(const WString& path, int line, bool wait) override;
    void RunEditor(const WFilePath& editor, const WVector<WString>& args, bool wait);
    bool AskSearchFile(const WFilePath& file);
    void OpenWebPage();
    void StartRemoteDisplay(const WString& host) override;
    bool OpenFileOfKind(int kind);
    bool OpenProjectFile(const WFilePath& file, int kind);
    void CreateIncludeFile(const WFilePath& file);
    void AddIncludeFolder(const WString& folder);
    void OnNewProject();

    // ---- launch pad (FormTermLaunch.cpp): a menu command run as if chosen
    // (the launch pad's buttons go through the menu's handlers), and the
    // page of a clicked target box by its kind name
    void RunMenuCommand(int id);
    void OnTargetBoxClick(const WString& kindName);
    FormLaunch* GetLaunchPad() const { return Launch; }
    // What the Build page asks of the main form (editor, executable, include folders).
    void ConnectBuildPage(TabFormBuilder& page);
    TabFormBuilder* GetBuildPage() const;

    // ---- executable, message, graph, option and help commands (FormTermExec.cpp)
    bool OnExecCommand(int id);
    void OnStartProgram();
    void OnStopProgram();
    void OnSendExecutable();
    void OnRetrieveCode() { RetrieveCode(nullptr); }
    void RetrieveCode(RunTimeErrorInfo* info);
    void OnSetPassword();
    void OnUnpackLocalTlx();
    void OnFindAddress();
    void OnFindErrorAddress();
    // The controller's last run-time error: false when the check or the link
    // failed; info: a new report (the caller's), null when there is none.
    bool ReadRunTimeError(RunTimeErrorInfo*& info);
    // maxBytes: the longest password the dialog takes (0: any).
    void AskPassword(WString& password, bool& cancelled, size_t maxBytes = 0);
    // String message 10000 to the controller program; true when sent.
    bool SendUserMessage(const char* text);
    // A controller string message for a page: 0 when handled, else the code.
    // Its lost count is told either way: with the message on the user page,
    // on the system page for any other code.
    uint32_t DispatchStringMessage(uint32_t code, const WString& text, uint32_t lost);
    // A lost count that came with a message no page shows it with, told on
    // the system page (nothing for 0).
    void TellLost(uint32_t lost);
    void TellWhatTheLinkLeft();
    void ShowLinkLabel();
    void OnUserSendEnable();
    void OnUserSendDisable();
    void OnAsciiSend();
    void AsciiSendFile(uint32_t delay, int terminator);
    void OnLoadSettings();
    void OnSaveSettingsAs();

    // ---- configuration commands (FormTermConfig.cpp)
    bool OnConfigCommand(int id);
    void OnSendConfig();
    void OnRetrieveConfig();
    void OnCheckConfig();
    void OnTestIO();
    void OnCalibrate();
    bool GetCfgFromController(void*& data, uint32_t& size);
    TabFormCFG2* GetCfgPage() const;
    // The project's configuration chosen in an open dialog; false when none.
    bool AskCfgTarget();
    // Shows the project's configuration target on the Config page.
    void LoadCfgTarget();

    // ---- system and connection commands (FormTermSystem.cpp)
    bool OnSystemCommand(int id);
    void OnSetTime();
    void OnSendPersistent();
    void OnRetrievePersistent();
    void OnDeletePersistent();
    void OnSendOperatingSystem();
    void OnBootController();
    // A monitor of the controller (mode 0 serial, 1 network) from interface
    // version `required` on.
    void OnMonitor(unsigned required, uint32_t mode);
    void CutAfterReboot();
    // The file browser on "sys:" or "usr:", modal; its end code judges the link.
    void OnFileBrowser(const char* fileSystem);
    // The open (or save) dialog of one file kind, starting in the folder of
    // the last file of that kind; false when cancelled.
    bool ChooseFile(bool save, const WString& last, const char* kindText, const char* pattern, WString& chosen);

    // ---- events
    void OnControllerMsg(int code, const WString& text, int lost) override;
    void OnCommMsg(int kind, const WString& text) override;
    void OnTabClosed(int tabId) override;
    void StartFileWatch();
    void StopFileWatch();
    bool IsFileWatchRunning() const;
    void SetBuildProject(bool set, ProjectSingle* project);
    void OnProjectDirty(EventProjectDirty& e);

    // Test hooks: what replaces reading the run-time error and the last
    // consistency-check reporter.
    int RunTimeErrorAsks = 0;

protected:
    void CreateControls() override;
    void BindEvents() override;

private:
    bool OnCreate(WObject*, WEventData*);
    bool OnClose(WObject*, WEventData*);
    bool OnUserEvent(WObject*, WUserEventData* d);
    bool OnMenuClick(WObject*, WMenuEventData* d);
    bool OnInitPopup(WObject*, WMenuEventData* d);
    bool OnTabSelect(WObject*, WTabEventData* d);
    bool OnHelp(WObject*, WEventData*);
public:
    void OnResize();

private:
    void ReadLastPaths();
    void EnablePopup(const char* popup);
    void OnFileWatchTick();
    // The caption with " - FOLDER" of the current project; that folder also
    // becomes the current directory. withEmpty: the suffix even without one.
    void ShowProjectFolder(bool withEmpty);
    WString CommStateText() const;
    // ControllerIFVersionOK; with refused, the check of a connect (shows a
    // refused controller's link cut before its box and says so there).
    bool CheckIFVersion(unsigned required, unsigned op, bool* refused);
    // The check's comparison of the loaded interface version with required.
    bool RequiredVersionOK(unsigned required, unsigned op);
    // Opens the link to address at speed and holds it (not yet shown
    // connected); the controller check is the caller's.
    bool ConnectAs(const WString& address, int speed);
    // An error told in the logs instead of its box once the user has asked
    // to close; false (not told) before that.
    bool TellWithoutBox(const WString& text);
    // What the user's own commands did not finish once the close was asked,
    // told in one box when the link has gone.
    void TellUntoldAtClose();

    // Controls of the form's table.
    WTabControl* tabctrl_1 = nullptr;
    WLabel* label_1 = nullptr;
    WLabel* label_2 = nullptr;
    WLabel* label_linkStatus = nullptr;
    WLabel* label_CommStatus = nullptr;
    WLabel* frame_1 = nullptr;

    bool Closing = false;
    // While the terminal reads on its own (a controller's notice), a failure
    // after the close was asked goes to the logs only.
    bool ReadingOnItsOwn = false;
    std::vector<WString> UntoldAtClose;
    // The close was asked while the terminal was at work (a wait held it).
    bool CloseHeldAtWork = false;
    bool WithService;   // the menu has the service popup
    ProjectHandler* Projects = nullptr;
    FormLaunch* Launch = nullptr;
    bool Floating[TabIDMax] = {};
    TabPage* Pages[TabIDMax] = {};
    TabBlank* Blanks[TabIDMax] = {};
    bool Stale[3] = {};
    std::unique_ptr<WTimer> FileWatch;
    bool FileWatchEnabled = false;
    int LinkSpeed = 0;
    bool LinkConnected = false;
    ConnectStatusBox* LinkStatusBox = nullptr;
    ConnectStatusBox* CommStatusBox = nullptr;
    bool NextGen = false;
    bool UserMsgOn = false;
    // The held link's address (port name or "link:" + host), and the link
    // settings' rate (or TCP port; 0: Auto) it was made under: a reconnect
    // that follows a reload, or a settings change that leaves the link's
    // settings as they were, makes the same link at the same speed.
    WString LinkAddress;
    unsigned long LinkMadeWith = 0;
    // The connect's reads of the controller's sets run, and a failure of one
    // of them has been told (in one box a connect).
    bool ReadingConnectSets = false;
    bool ConnectFailureTold = false;
    // The connect's controller check is under way, and the text of a
    // run-time error notice served meanwhile (empty: none), kept for after it.
    bool CheckingController = false;
    WString NoticeDuringCheck;
    WString TempFolder;
    WString LastOSPath, LastPersistentPath, LastCfgPath, LastASCIIPath;
};

// The one main form, null while there is none.
extern FormTerm* TheFormTerm;

// The four last-path defaults: the program folder for operating-system
// images, the start folder (with "/") for the other three.
void SetLastPathDefaults(const WString& programFolder, const WString& startFolder);
// The start folder with "/", the default of the graph page's export path.
const WString& GetStartFolderPath();
