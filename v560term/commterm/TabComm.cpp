#include "v560term/commterm/TabComm.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "libcomm/libcomm.h"
#include "wlib/WMessageBox.h"
#include "v560term/base/pictures.h"
#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/base/IniFile.h"
#include "v560term/base/settings.h"
#include "v560term/commterm/DlgCommFButton.h"
#include "v560term/link/commthread.h"
#include "v560term/link/logs.h"
#include "v560term/link/modmgr.h"
#include "v560term/link/watch.h"
#include "v560term/main/FormTerm.h"
#include "wlib/window.h"

namespace {
enum : int { VkReturn = 13, VkEscape = 27, VkUp = 38, VkDown = 40 };
constexpr int FocusEvent = 255;
constexpr int HiddenLines = 500;
// Of one stretch of received lines the box takes at most this many: more than
// a screen-high box shows, and every line given to the box costs its layout.
constexpr int ShownLines = 100;

const WControlSpec TabCommControls[] = {
    {102, WKind::TextBox, "textbox", "", 0, 16, 300, 100, WCS_MULTILINE | WCS_READONLY | WCS_TABSTOP},
    {104, WKind::TextBox, "textb_Input", "", 0, 150, 300, 12, WCS_TABSTOP},
    {105, WKind::PushButton, "cb_F1", "F1", 50, 120, 20, 12},
    {106, WKind::PushButton, "cb_F2", "F2", 75, 120, 20, 12},
    {107, WKind::PushButton, "cb_F3", "F3", 100, 120, 20, 12},
    {108, WKind::PushButton, "cb_F4", "F4", 125, 120, 20, 12},
    {109, WKind::PushButton, "cb_F5", "F5", 150, 120, 20, 12},
    {110, WKind::PushButton, "cb_F6", "F6", 175, 120, 20, 12},
    {111, WKind::PushButton, "cb_F7", "F7", 200, 120, 20, 12},
    {112, WKind::PushButton, "cb_F8", "F8", 225, 120, 20, 12},
    {113, WKind::PushButton, "cb_F9", "F9", 250, 120, 20, 12},
    {114, WKind::PushButton, "cb_F0", "F0", 25, 120, 20, 12},
    {115, WKind::OptionButton, "optb_FLocal", "Local", 2, 118, 40, 10, WCS_GROUP},
    {116, WKind::OptionButton, "optb_FV560", "Remote", 2, 130, 40, 10},
};

// Items 100 to 107; 103 and 105 are separators.
const WToolSpec TabCommTools[] = {
    {.tooltip = "Save Buffer", .text = "Save Buffer", .picture = ToolSave},
    {.tooltip = "Clear Buffer", .text = "Clear Buffer", .picture = ToolClear},
    {.tooltip = "Edit Buffer", .text = "Edit Buffer", .picture = ToolEdit},
    {.flags = WTB_SEPARATOR},
    {.tooltip = "Send ASCII-File", .text = "Send ASCII-File", .picture = ToolSendAscii},
    {.flags = WTB_SEPARATOR},
    {.tooltip = "Save settings", .text = "Save settings", .picture = ToolToController},
    {.tooltip = "Load settings", .text = "Load settings", .picture = ToolFromController},
};

WFormSpec TabCommSpec()
{
    WFormSpec s;
    s.resource = "ID_TabComm";
    s.name = "TabComm";
    s.caption = "CommMsg";
    s.font = "8.MS Sans Serif";
    s.w = 300;
    s.h = 165;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_SIZING | WFS_HIDDEN;
    s.toolbar = TabCommTools;
    s.controls = TabCommControls;
    return s;
}

void RunMainCommand(int id)
{
    if (TheFormTerm && TheFormTerm->GetMenu()) TheFormTerm->GetMenu()->Command(id);
}
}  // namespace

void CommHistory::Add(const std::string& text)
{
    if (text.empty()) return;
    if (History.size() < MaxLines) {
        History.push_back(text);
        HistoryPos = int(History.size());
        return;
    }
    History[size_t(HistoryNext)] = text;
    HistoryNext = (HistoryNext + 1) % MaxLines;
    HistoryPos = HistoryNext;
}

bool CommHistory::Move(int dir, std::string& line)
{
    if (History.empty()) return false;
    int pos = HistoryPos;
    if (!line.empty()) {
        if (pos < int(History.size())) History[size_t(pos)] = line;
        else Add(line);
    }
    int n = int(History.size());
    HistoryPos = pos + dir;
    if (HistoryPos < 0) HistoryPos = n - 1;
    if (HistoryPos >= n) HistoryPos = 0;
    line = History[size_t(HistoryPos)];
    return true;
}

bool HistoryKey(CommHistory& history, WTextBox& input, int key)
{
    switch (key) {
    case VkEscape:
        input.SetText("");
        return true;
    case VkUp:
    case VkDown: {
        std::string line = input.GetText().str();
        if (history.Move(key == VkUp ? -1 : 1, line)) {
            input.SetText(line);
            int end = int(line.size());
            input.SetSelection(end, end);
        }
        return true;
    }
    default:
        return false;
    }
}

CommHistory& TheCommHistory()
{
    static CommHistory h;
    return h;
}

__TabComm_Base::__TabComm_Base() : TextPage(TabCommSpec(), 5) {}

void __TabComm_Base::CreateControls()
{
    Attach(textbox, 102);
    Box = textbox;
    Attach(textb_Input, 104);
    for (int i = 1; i <= 9; ++i) Attach(cb_F[i], 104 + i);
    Attach(cb_F[0], 114);
    Attach(optb_FLocal, 115);
    Attach(optb_FV560, 116);
}

TabComm::TabComm() = default;

TabComm::~TabComm()
{
    if (GetToolBar()) GetToolBar()->ClickEvent.Unbind(this);
}

void TabComm::BindPageEvents()
{
    ResizeEvent.Bind([this](WObject*, WEventData*) { Layout(); return false; }, this);
    ActivateEvent.Bind([this](WObject*, WEventData*) { wlib::PostUserEvent(GetHandle(), FocusEvent); return false; }, this);
    ShowEvent.Bind([this](WObject*, WEventData*) { wlib::PostUserEvent(GetHandle(), FocusEvent); return false; }, this);
    UserEvent.Bind(
        [this](WObject*, WUserEventData* d) {
            if (d->Param != FocusEvent) return false;
            FocusInput();
            return true;
        },
        this);
    textbox->ChangeEvent.Bind([this](WObject*, WEventData*) { UpdateToolbar(); return false; }, this);
    textbox->LeftButtonUpEvent.Bind(
        [this](WObject*, WMouseEventData*) {
            WString sel = textbox->GetSelectedText();
            if (!sel.IsEmpty()) wlib::SetClipboardText(sel);
            int end = int(textbox->GetText().size());
            textbox->SetSelection(end, end);
            textbox->ScrollCaret();
            textb_Input->SetFocus();
            return false;
        },
        this);
    textb_Input->KeyDownEvent.Bind(
        [this](WObject*, WKeyEventData* k) { return OnKey(k->Key, k->Shift, k->Ctrl, k->Alt); }, this);
    textb_Input->CharacterPressEvent.Bind(
        [this](WObject*, WCharacterPressEventData*) {
            if (!SkipChar) return false;
            SkipChar = false;
            return true;
        },
        this);
    if (GetToolBar())
        GetToolBar()->ClickEvent.Bind([this](WObject*, WToolEventData* d) { OnToolClick(d->Id); return true; }, this);
    Popup.Append(PopupFloat, "FLOAT");
    Popup.Append(PopupConnect, "Connect");
    Popup.InitPopupMenuEvent.Bind([this](WObject*, WMenuEventData*) { InitPopup(Popup); return false; }, this);
    Popup.ClickEvent.Bind(
        [this](WObject*, WMenuEventData* d) {
            if (d->Id == PopupFloat) PostToMainForm(std::make_unique<EvTabClosed>(GetTabID()));
            else if (d->Id == PopupConnect) RunMainCommand(TerminalIsConnected() ? CmdCommCut : CmdCommConnect);
            return true;
        },
        this);
    RightButtonUpEvent.Bind([this](WObject*, WMouseEventData* m) { Popup.TrackAt(this, m->X, m->Y); return true; }, this);
    textbox->RightButtonUpEvent.Bind(
        [this](WObject*, WMouseEventData* m) {
            Popup.TrackAt(textbox, m->X, m->Y);
            return true;
        },
        this);
    for (int k = 0; k < fbuttons::Count; ++k) {
        Sets[0].Name[k] = Sets[1].Name[k] = BlankSet.Name[k] = cb_F[k]->GetText().str();
        cb_F[k]->ClickEvent.Bind([this, k](WObject*, WEventData*) { RunButton(k); return true; }, this);
        cb_F[k]->RightButtonUpEvent.Bind([this, k](WObject*, WMouseEventData*) { EditButton(k); return true; }, this);
    }
    optb_FLocal->ClickEvent.Bind([this](WObject*, WEventData*) { if (FCurrent == 1) ShowSet(0); return false; }, this);
    optb_FV560->ClickEvent.Bind([this](WObject*, WEventData*) { if (FCurrent == 0) ShowSet(1); return false; }, this);
    LoadLocalSet();
    ShowSet(0);
    SetCommState(TerminalIsConnected());
    // The controller's set is read when the link connects, not here: a page
    // made while the link is up (floating or docking makes one) is given the
    // state of the page it replaces (SetButtonState).
    SetLinkState(TheFormTerm && TheFormTerm->IsLinkConnected());
    UpdateToolbar();
    Layout();
}

void TabComm::InitPopup(WPopupMenu& menu)
{
    menu.Clear();
    menu.Append(PopupFloat, "&Floating Window");
    menu.Append(PopupConnect, TerminalIsConnected() ? "Dis&Connect" : "&Connect");
}

void TabComm::Layout()
{
    if (!textbox) return;
    WRect c = GetClientRectangle();
    int top = GetToolBar() ? GetToolBar()->GetHeight() : 0;
    int bottom = std::max(top, c.h - 65);
    textbox->Move(0, top, c.w, bottom - top);
    WRect local = optb_FLocal->GetRectangle();
    optb_FLocal->Move(0, bottom + 5, local.w, local.h);
    optb_FV560->Move(0, bottom + local.h + 10, local.w, local.h);
    int start = local.w + 10;
    int w = (c.w - start) / 10 - 10;
    for (int i = 0; i < 10; ++i) {
        WRect b = cb_F[i]->GetRectangle();
        cb_F[i]->Move(start + i * (w + 10), bottom + 8, std::max(w, 1), b.h);
    }
    textb_Input->Move(0, bottom + 42, c.w, 22);
    int end = int(textbox->GetText().size());
    textbox->SetSelection(end, end);
    textbox->ScrollCaret();
}

bool TabComm::AppendText(const WString& text)
{
    if (!textbox) return false;
    if (textbox->GetVisible()) {
        int first = textbox->GetFirstVisibleCharIndex();
        if (first > 0) textbox->DeleteRange(0, first);
    } else if (textbox->GetLineCount() > 2 * HiddenLines) {
        // A page that is not on screen has no first visible line: it keeps
        // the last lines, enough for any screen, and drops the rest at once.
        std::string all = textbox->GetText().str();
        size_t cut = all.size();
        for (int n = 0; n < HiddenLines && cut > 0; ++n) cut = all.rfind('\n', cut - 1);
        if (cut != std::string::npos && cut > 0) textbox->DeleteRange(0, int(cut) + 1);
    }
    // Of a long stretch that came at once only the last lines can stay on
    // screen: the box takes those, the serial log everything.
    const std::string& all = text.str();
    size_t from = 0;
    int lines = 0;
    for (size_t at = all.size(); at > 0 && (at = all.rfind('\n', at - 1)) != std::string::npos;) {
        if (++lines > ShownLines) {
            from = at + 1;
            break;
        }
        if (at == 0) break;
    }
    textbox->Append(from ? WString(all.substr(from)) : text);
    LogMgr::WriteSerLog(text);
    textbox->ScrollCaret();
    return true;
}

bool TabComm::SetText(const WString& text)
{
    TextPage::SetText(text);
    UpdateToolbar();
    return true;
}

void TabComm::UpdateToolbar()
{
    WToolBar* tb = GetToolBar();
    if (!ButtonsEnabled || !tb || !textbox) return;
    bool hasText = textbox->GetLineCount() > 1 || !textbox->GetText().IsEmpty();
    tb->Enable(ItemClear, hasText);
    tb->Enable(ItemEdit, hasText);
    tb->Enable(ItemSave, hasText && LogMgr::SerLogHasData());
}

void TabComm::SetCommState(bool connected)
{
    CommOpen = connected;
    if (WToolBar* tb = GetToolBar()) tb->Enable(ItemAscii, connected && ButtonsEnabled);
    if (textb_Input) textb_Input->Enable(connected);
    if (textbox) textbox->Enable(connected);
    if (connected && GetHandle()) wlib::PostUserEvent(GetHandle(), FocusEvent);
}

void TabComm::SetLinkState(bool connected)
{
    LinkUp = connected;
    if (connected) Enable(true);
    WToolBar* tb = GetToolBar();
    if (!tb || !ButtonsEnabled || SetsBusyDepth > 0) return;
    tb->Enable(ItemSaveSet, connected && ModMgr::GetIFVersion() >= 6);
    tb->Enable(ItemLoadSet, connected && RemoteValid);
}

void TabComm::FocusInput()
{
    if (!textb_Input || textb_Input->HasFocus()) return;
    if (GetVisible()) textb_Input->SetFocus();
}

bool TabComm::OnKey(int key, bool shift, bool ctrl, bool alt)
{
    switch (key) {
    case VkReturn: {
        std::string line = textb_Input->GetText().str();
        textb_Input->SetText("");
        TheCommHistory().Add(line);
        if (LocalEcho) AppendText(WString(line + "\r\n"));
        TerminalSendLine(line.c_str(), ctrl && !shift && !alt ? -1 : TermChar);
        SkipChar = true;
        return true;
    }
    default:
        if (HistoryKey(TheCommHistory(), *textb_Input, key)) return true;
        SkipChar = false;
        return false;
    }
}

void TabComm::OnToolClick(int id)
{
    switch (id) {
    case ItemSave: RunMainCommand(CmdCommLogSave); break;
    case ItemClear: RunMainCommand(CmdCommLogClear); break;
    case ItemEdit: RunMainCommand(CmdCommLogEdit); break;
    case ItemAscii: RunMainCommand(CmdAsciiSend); break;
    case ItemSaveSet: SaveSettings(); return;
    case ItemLoadSet: ReadRemoteSet(true); return;
    default: return;
    }
    UpdateToolbar();
}

// ---- function buttons ---------------------------------------------------------------

void TabComm::ShowSet(int set)
{
    for (int k = 0; k < fbuttons::Count; ++k) cb_F[k]->SetText(Sets[set].Name[k]);
    FCurrent = set;
    optb_FLocal->SetChecked(FCurrent == 0);
    optb_FV560->SetChecked(FCurrent != 0);
}

TabComm::ButtonState TabComm::GetButtonState() const
{
    ButtonState state;
    state.Sets[0] = Sets[0];
    state.Sets[1] = Sets[1];
    state.Current = FCurrent;
    state.RemoteValid = RemoteValid;
    return state;
}

void TabComm::SetButtonState(const ButtonState& state)
{
    Sets[0] = state.Sets[0];
    Sets[1] = state.Sets[1];
    RemoteValid = state.RemoteValid;
    ShowSet(state.Current ? 1 : 0);
    // "Load settings" follows the carried RemoteValid.
    SetLinkState(LinkUp);
}

namespace {
struct CommPageState : PageState {
    TabComm::ButtonState Buttons;
    WString Input;
};
}  // namespace

std::unique_ptr<PageState> TabComm::HandOver()
{
    auto s = std::make_unique<CommPageState>();
    s->Buttons = GetButtonState();
    s->Input = textb_Input->GetText();
    return s;
}

void TabComm::TakeOver(PageState& state)
{
    auto* s = dynamic_cast<CommPageState*>(&state);
    if (!s) return;
    SetButtonState(s->Buttons);
    textb_Input->SetText(s->Input);
    const int end = int(s->Input.size());
    textb_Input->SetSelection(end, end);
}

void TabComm::LoadLocalSet()
{
    if (auto ini = IniOpen()) {
        fbuttons::ReadSet(*ini, Sets[0]);
        if (FCurrent == 0) ShowSet(0);
    }
}

void TabComm::SaveLocalSet()
{
    if (auto ini = IniOpen()) {
        fbuttons::WriteSet(*ini, Sets[0]);
        ini->Write();   // the terminal's ini file tells its own failure, once
    }
}

void TabComm::DisableButtons()
{
    ButtonsEnabled = false;
    if (TheFormTerm) TheFormTerm->DisableAllWindows();
    Enable(false);
    for (WCommandButton* b : cb_F) b->Enable(false);
    optb_FLocal->Enable(false);
    optb_FV560->Enable(false);
    if (WToolBar* tb = GetToolBar())
        for (int id : {ItemSaveSet, ItemLoadSet, ItemClear, ItemSave, ItemEdit, ItemAscii}) tb->Enable(id, false);
}

void TabComm::EnableButtons()
{
    ButtonsEnabled = true;
    for (WCommandButton* b : cb_F) b->Enable(true);
    optb_FLocal->Enable(true);
    optb_FV560->Enable(true);
    if (WToolBar* tb = GetToolBar(); tb && SetsBusyDepth == 0) {
        tb->Enable(ItemSaveSet, LinkUp && ModMgr::GetIFVersion() >= 6);
        tb->Enable(ItemLoadSet, LinkUp && RemoteValid);
    }
    UpdateToolbar();
    SetCommState(TerminalIsConnected());
    Enable(true);
    if (TheFormTerm) TheFormTerm->EnableAllWindows();
}

// The script runs on a thread of its own; everything it does to windows runs
// on the GUI thread through the blocking call, and the page is looked up by
// its handle there, so a page that went meanwhile is never touched.
void TabComm::RunButton(int k)
{
    if (!TerminalIsConnected()) return;
    DisableButtons();
    std::string script = Sets[FCurrent].Cmds[k];
    int term = TermChar;
    long delay = GlobalSettings ? GlobalSettings->GetCommSendDelay() : 20;
    WWindowHandle handle = GetHandle();
    auto onPage = [handle](const std::function<void(TabComm&)>& fn) {
        wlib::RunOnGuiThread([&] {
            if (auto* t = dynamic_cast<TabComm*>(WWindow::FromHandle(handle))) fn(*t);
        });
    };
    std::thread([script, term, delay, onPage] {
        fbuttons::ScriptHooks h;
        h.Echo = [&](const std::string& line) { onPage([&](TabComm& t) { t.AppendText(WString(line)); }); };
        h.Send = [&](const std::string& command) { return TerminalSendLine(command.c_str(), term); };
        h.SyntaxError = [&](int line) {
            wlib::RunOnGuiThread([&] { ShowError(FormatStr("Syntax error in line: %d", line)); });
        };
        h.Sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
        fbuttons::RunScript(script, int(delay), h);
        onPage([](TabComm& t) { t.EnableButtons(); });
    }).detach();
}

void TabComm::EditButton(int k)
{
    DlgCommFButton dlg(Sets[FCurrent].Name[k], Sets[FCurrent].Cmds[k]);
    if (!dlg.Create(this) || dlg.GetResult() != 1) return;
    dlg.GetButtonName(Sets[FCurrent].Name[k]);
    dlg.GetSequence(Sets[FCurrent].Cmds[k]);
    cb_F[k]->SetText(Sets[FCurrent].Name[k]);
    if (FCurrent == 0) SaveLocalSet();
}

// Holds "Save settings" and "Load settings" disabled while the controller's
// set is written or read; at the end both follow the link and the set again.
TabComm::SetsBusy::SetsBusy(TabComm& page) : Page(page), Handle(page.GetHandle())
{
    ++Page.SetsBusyDepth;
    if (WToolBar* tb = Page.GetToolBar()) {
        tb->Enable(ItemSaveSet, false);
        tb->Enable(ItemLoadSet, false);
    }
}

TabComm::SetsBusy::~SetsBusy()
{
    // A page that went during the wait is not touched.
    if (WWindow::FromHandle(Handle) != &Page) return;
    if (--Page.SetsBusyDepth == 0) Page.SetLinkState(Page.LinkUp);
}

namespace {
WString RemoteTempFile() { return (TheFormTerm ? TheFormTerm->GetTempFolder() : WString("/tmp/")) + "commdata.ini"; }
}  // namespace

void TabComm::ReadRemoteSet(bool show)
{
    // A read posted while another link command waits runs inside that wait:
    // the link takes one command at a time, so it is not started then.
    static bool reading = false;
    if (reading) return;
    struct Guard {
        Guard() { reading = true; }
        ~Guard() { reading = false; }
    } guard;
    // While the controller's set is read, neither set command can be
    // pressed; afterwards they follow the link and what was read.
    SetsBusy busy(*this);
    RemoteValid = false;
    // Whatever this read does not give, the page shows the local set: a
    // remote set left from before would be another controller's, or one the
    // controller no longer keeps.
    struct LocalUnlessRead {
        TabComm& Page;
        WWindowHandle Handle;
        ~LocalUnlessRead()
        {
            // A page that went during the read is not touched.
            if (WWindow::FromHandle(Handle) != &Page) return;
            if (!Page.RemoteValid && Page.FCurrent == 1) Page.ShowSet(0);
        }
    } local{*this, GetHandle()};
    if (ModMgr::GetIFVersion() < 6) {
        // This controller keeps no set.
        Sets[1] = BlankSet;
        return;
    }
    WString temp = RemoteTempFile();
    int r = LinkReadFile(this, temp, "sys:commdata.ini", 0);
    if (r == 0) {
        IniFile ini(temp);
        bool read = ini.Read();
        std::remove(temp.c_str());
        if (!read) {
            ShowError("Cannnot open temporary file: " + temp + "\r\nError: " + ini.GetErrorText());
            return;
        }
        // Read onto the blank set: a button the controller's file does not
        // name shows its caption, never a name of the set read before (another
        // controller's, which "Save settings" would then write to this one).
        Sets[1] = BlankSet;
        fbuttons::ReadSet(ini, Sets[1]);
        RemoteValid = true;
        if (show) ShowSet(1);
    } else if (r == COMM_REPLY_ERROR && DllCommGetReplyError() == 29) {
        // The controller keeps no set.
        Sets[1] = BlankSet;
    } else {
        std::remove(temp.c_str());
        // The main form judges the link by the result (a failure of the
        // link cuts it) and tells it once among the connect's reads.
        if (TheFormTerm) TheFormTerm->TellLinkFailure(this, r, GetCommErrMsg(r));
        else ShowError(GetCommErrMsg(r));
    }
}

void TabComm::SaveSettings()
{
    if (RemoteValid &&
        AskYesNo(this, FCurrent ? "Overwrite settings?" : "Overwrite remote settings with local settings?",
                 "Save settings") != WIDYES)
        return;
    // The write and the read-back run as one: "Load settings" comes back
    // once the controller's new set has been read.
    SetsBusy busy(*this);
    WString temp = RemoteTempFile();
    // Made afresh, so nothing of an earlier file goes along.
    std::remove(temp.c_str());
    int r;
    {
        IniFile ini(temp);
        if (!ini.Read()) {
            std::remove(temp.c_str());
            ShowError("Cannnot open temporary file: " + temp + "\r\nError: " + ini.GetErrorText());
            return;
        }
        fbuttons::WriteSet(ini, Sets[FCurrent]);
        if (!ini.Write()) {
            std::remove(temp.c_str());
            ShowError("Cannnot open temporary file: " + temp + "\r\nError: " + ini.GetErrorText());
            return;
        }
        r = LinkWriteFile(this, temp, "sys:commdata.ini", 3);
    }
    std::remove(temp.c_str());
    // A failed write (its box has been shown) leaves the controller's set as
    // it was, and so the state of the remote set.
    if (r != 0) return;
    RemoteValid = true;
    if (FCurrent == 0) ReadRemoteSet(false);
}
