/*
 * Builds two message pages on one shared base: a read-only text box, a toolbar and a log. A
 * message enters through AddMessage; AddLines then trims the box, writes the log and appends the
 * text, and a change of the text sets the log buttons anew. The toolbar does no work itself but
 * runs commands of the main form's menu. The user page adds an input line: Enter hands it to
 * Sender, and a line that was sent goes into the shared history. Focus and late scrolling go
 * through events the page posts to itself.
 */
#include "v560term/views/msgpages.h"

#include <algorithm>

#include "v560term/base/pictures.h"
#include "v560term/base/format.h"
#include "v560term/link/logs.h"
#include "v560term/link/watch.h"
#include "v560term/base/settings.h"
#include "v560term/main/FormTerm.h"

namespace {
enum : int { VkReturn = 13, VkEscape = 27, VkUp = 38, VkDown = 40 };
// Param values of the events a page posts to itself. On the user page two handlers sit on the same
// UserEvent and tell their events apart by these values, so they must differ.
constexpr int FocusEvent = 255;
constexpr int ScrollEvent = 254;
// Used twice, as the text limit in the control table and as the limit AddLines trims to; the two
// uses must agree.
constexpr int SysLimit = 10000;
constexpr int UserLimit = 20000;

const WControlSpec SysControls[] = {
    {101, WKind::TextBox, "textbox", "", 0, 16, 300, 140, WCS_MULTILINE | WCS_READONLY | WCS_TABSTOP, 0, SysLimit,
     "9.Courier New"},
};
const WControlSpec UserControls[] = {
    {101, WKind::TextBox, "textbox", "", 0, 16, 300, 125, WCS_MULTILINE | WCS_READONLY | WCS_TABSTOP, 0, UserLimit,
     "9.Courier New"},
    {103, WKind::TextBox, "textb_Input", "", 0, 145, 300, 12, WCS_TABSTOP, 0, 254},
};
const WToolSpec SysTools[] = {
    {.tooltip = "Save Buffer", .text = "Save Buffer", .picture = ToolSave},
    {.tooltip = "Clear Buffer", .text = "Clear Buffer", .picture = ToolClear},
    {.tooltip = "Edit Buffer", .text = "Edit Buffer", .picture = ToolEdit},
};
// The item ids in MsgPage's enum follow the positions here, counted from 100: the separator takes
// up 103, so the enable button is 104. Moving an entry means changing the enum too.
const WToolSpec UserTools[] = {
    {.tooltip = "Save Buffer", .text = "Save Buffer", .picture = ToolSave},
    {.tooltip = "Clear Buffer", .text = "Clear Buffer", .picture = ToolClear},
    {.tooltip = "Edit Buffer", .text = "Edit Buffer", .picture = ToolEdit},
    {.flags = WTB_SEPARATOR},
    {.tooltip = "Enable User Messages", .text = "Enable User Messages", .picture = ToolMessagesOn},
    {.tooltip = "Disable User Messages", .text = "Disable User Messages", .picture = ToolMessagesOff},
};

WFormSpec PageSpec(bool user)
{
    WFormSpec s;
    s.resource = user ? "ID_TabFormUserMsg" : "ID_TabFormSysMsg";
    s.name = user ? "TabFormUserMsg" : "TabFormSysMsg";
    s.caption = user ? "Terminal User Messages" : "Terminal System Messages";
    s.font = "8.MS Sans Serif";
    s.w = 300;
    s.h = 160;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_SIZING | WFS_HIDDEN;
    if (user) {
        s.toolbar = UserTools;
        s.controls = UserControls;
    } else {
        s.toolbar = SysTools;
        s.controls = SysControls;
    }
    return s;
}

void RunMainCommand(int id)
{
    // Goes through the menu, so a button does what the menu command does. Without a main form or a
    // menu the click has no effect.
    if (TheFormTerm && TheFormTerm->GetMenu()) TheFormTerm->GetMenu()->Command(id);
}

bool SendToController(const WString& line)
{
    // Without a main form this is false, which OnInputKey takes as not sent, so the typed line
    // stays in the box.
    return TheFormTerm && TheFormTerm->SendUserMessage(line.c_str());
}
}  // namespace

CommHistory& TheUserHistory()
{
    static CommHistory h;
    return h;
}

std::function<bool(const WString&)> TabFormUserMsg::Sender = SendToController;

void __TabFormSysMsg_Base::CreateControls()
{
    Attach(textbox, 101);
    Box = textbox;
}

// LogItems is filled in the order save, clear, edit; the toolbar handler picks from it by index.
MsgPage::MsgPage(const WFormSpec& spec, int tabId, bool user)
    : __TabFormSysMsg_Base(spec, tabId), User(user),
      LogItems{user ? CmdUserLogSave : CmdSysLogSave, user ? CmdUserLogClear : CmdSysLogClear,
               user ? CmdUserLogEdit : CmdSysLogEdit}
{
}

MsgPage::~MsgPage()
{
    // The click handler captures this and was bound with this as its key; the same key takes it
    // off before the page's members are gone.
    if (GetToolBar()) GetToolBar()->ClickEvent.Unbind(this);
}

void MsgPage::WriteLog(const WString& text) const
{
    if (User) LogMgr::WriteUserLog(text);
    else LogMgr::WriteSysLog(text);
}

bool MsgPage::LogHasData() const { return User ? LogMgr::UserLogHasData() : LogMgr::SysLogHasData(); }

void MsgPage::AddMessage(const WString& text, uint32_t lost) { AddLines(lost, text + "\r\n"); }

void MsgPage::AddLost(uint32_t lost)
{
    // For 0 there is nothing to show, yet AddLines would still cut the lines scrolled out and
    // write an empty text to the log.
    if (lost > 0) AddLines(lost, WString());
}

// Trims twice, first what has scrolled out of a visible box, then what exceeds the limit, and logs
// before it appends, so that UpdateToolbar, run by a change of the box, finds the log already
// written. Without a box the message is neither shown nor logged.
void MsgPage::AddLines(uint32_t lost, const WString& message)
{
    if (!textbox) return;
    // Whatever the user has seen scroll out of view above goes: the log keeps
    // the record. A box that is not on screen has scrolled nothing out (the
    // line it reports as its first visible one is a guess of a view no one
    // saw), so what came while it was hidden is all there when it is shown.
    if (textbox->GetVisible()) {
        int first = textbox->GetFirstVisibleCharIndex();
        if (first > 0) textbox->DeleteRange(0, first);
    }
    WString added;
    if (lost > 0) added = FormatStr("LOST %lu MESSAGE(S)\r\n", (unsigned long)lost);
    added += message;
    // Shown or not, the box keeps within its character limit by dropping
    // its oldest whole lines.
    const int limit = User ? UserLimit : SysLimit;
    const std::string current = textbox->GetText().str();
    if (int(current.size() + added.size()) > limit) {
        // With a limit of 10000, 9990 characters in the box and 30 to add, need is 20. If the
        // first line feed from index 20 on is at 45, cut becomes 46 and 9944 characters stay, so
        // the result is 9974. When need reaches the whole text, or no line feed follows, the box
        // is emptied.
        size_t need = current.size() + added.size() - size_t(limit);
        size_t cut = need >= current.size() ? current.size() : current.find('\n', need);
        cut = cut == std::string::npos ? current.size() : std::min(current.size(), cut + 1);
        if (cut > 0) textbox->DeleteRange(0, int(cut));
    }
    // Taken after the cuts and before the append, so it is the index where the new text starts.
    // The caret goes there, which brings the start of the newest message into view, not its end.
    const int len = int(textbox->GetText().size());
    WriteLog(added);
    textbox->Append(added);
    textbox->SetSelection(len, len);
    textbox->ScrollCaret();
}

bool MsgPage::SetText(const WString& text)
{
    // Needs the box to exist, so the controls must have been created. The text set here is not
    // passed to WriteLog.
    TextPage::SetText(text);
    // The newest line stays in view, as where messages arrive.
    const int end = int(textbox->GetText().size());
    textbox->SetSelection(end, end);
    textbox->ScrollCaret();
    UpdateToolbar();
    return true;
}

void MsgPage::UpdateToolbar()
{
    WToolBar* tb = GetToolBar();
    if (!tb || !textbox) return;
    bool has = HasText();
    tb->Enable(ItemClear, has);
    tb->Enable(ItemEdit, has);
    // Saving works on the log, so text in the box is not enough: the log must hold data as well.
    tb->Enable(ItemSave, has && LogHasData());
}

void MsgPage::BindPageEvents()
{
    // Layout is virtual, so on the user page this also places the input line.
    ResizeEvent.Bind([this](WObject*, WEventData*) { Layout(); return false; }, this);
    textbox->ChangeEvent.Bind([this](WObject*, WEventData*) { UpdateToolbar(); return false; }, this);
    textbox->LeftButtonUpEvent.Bind(
        [this](WObject*, WMouseEventData*) {
            // Releasing the mouse copies the selection, then drops it and puts the caret back at
            // the end. A plain click has no selection and leaves the clipboard as it was.
            WString sel = textbox->GetSelectedText();
            if (!sel.IsEmpty()) wlib::SetClipboardText(sel);
            int end = int(textbox->GetText().size());
            textbox->SetSelection(end, end);
            textbox->ScrollCaret();
            // On the user page the focus goes back to the input line, so typing can go on after a
            // copy.
            if (auto* u = dynamic_cast<TabFormUserMsg*>(this)) {
                if (u->textb_Input) u->textb_Input->SetFocus();
            } else {
                SetFocus();
            }
            return false;
        },
        this);
    if (WToolBar* tb = GetToolBar())
        tb->ClickEvent.Bind(
            [this](WObject*, WToolEventData* d) {
                switch (d->Id) {
                case ItemSave: RunMainCommand(LogItems[0]); break;
                case ItemClear: RunMainCommand(LogItems[1]); break;
                case ItemEdit: RunMainCommand(LogItems[2]); break;
                case ItemEnable: RunMainCommand(CmdUserSendEnable); break;
                case ItemDisable: RunMainCommand(CmdUserSendDisable); break;
                default: return false;
                }
                return true;
            },
            this);
    UserEvent.Bind(
        [this](WObject*, WUserEventData* d) {
            // Other values are left unhandled, FocusEvent among them, which the user page's own
            // handler takes.
            if (d->Param != ScrollEvent) return false;
            textbox->ScrollCaret();
            return true;
        },
        this);
    // The cast checks nothing: user data, when set, must point to a Settings.
    if (auto* s = static_cast<Settings*>(GetUserData())) SetFont(s->GetMsgFont());
    UpdateToolbar();
    Layout();
}

void MsgPage::Layout()
{
    if (!textbox) return;
    WRect c = GetClientRectangle();
    int top = GetToolBar() ? GetToolBar()->GetHeight() : 0;
    textbox->Move(0, top, c.w, std::max(0, c.h - top));
    // A new size keeps the caret's line (the newest message's) in view, once
    // the box has taken its size: a page going into its tab gets it later.
    textbox->ScrollCaret();
    // Handled by the UserEvent handler above, which scrolls once more after the sizing is through.
    if (GetHandle()) wlib::PostUserEvent(GetHandle(), ScrollEvent);
}

TabFormSysMsg::TabFormSysMsg() : MsgPage(PageSpec(false), 3, false) {}

TabFormUserMsg::TabFormUserMsg() : MsgPage(PageSpec(true), 4, true) {}

void TabFormUserMsg::CreateControls()
{
    MsgPage::CreateControls();
    Attach(textb_Input, 103);
}

void TabFormUserMsg::BindPageEvents()
{
    MsgPage::BindPageEvents();
    ActivateEvent.Bind([this](WObject*, WEventData*) { FocusInput(); return false; }, this);
    ShowEvent.Bind([this](WObject*, WEventData*) { FocusInput(); return false; }, this);
    UserEvent.Bind(
        [this](WObject*, WUserEventData* d) {
            if (d->Param != FocusEvent) return false;
            // Asked when the event arrives, not when it was posted, as the page may have been
            // hidden in between.
            if (textb_Input && !textb_Input->HasFocus() && GetVisible()) textb_Input->SetFocus();
            return true;
        },
        this);
    // Bits above the low byte are dropped: 0x10D arrives as 13, Enter.
    textb_Input->KeyDownEvent.Bind([this](WObject*, WKeyEventData* k) { return OnInputKey(k->Key & 0xFF); }, this);
    textb_Input->CharacterPressEvent.Bind(
        [this](WObject*, WCharacterPressEventData*) {
            // Swallows the character that follows an Enter already dealt with at key down. The
            // flag is good for one character; others pass through.
            if (!EnterHandled) return false;
            EnterHandled = false;
            return true;
        },
        this);
    EnableInput(TheFormTerm && TheFormTerm->IsLinkConnected());
}

void TabFormUserMsg::Layout()
{
    if (!textbox || !textb_Input) return;
    WRect c = GetClientRectangle();
    int top = GetToolBar() ? GetToolBar()->GetHeight() : 0;
    // The 25 is a gap of 2, the input line's 22 and 1 left below. With a client height of 200 and
    // a toolbar of 28, the box is 147 high and ends at 175, and the input line runs from 177 to
    // 199.
    int h = std::max(0, c.h - 25 - top);
    textbox->Move(0, top, c.w, h);
    int end = int(textbox->GetText().size());
    textbox->SetSelection(end, end);
    textbox->ScrollCaret();
    textb_Input->Move(0, top + h + 2, c.w, 22);
}

namespace {
struct UserPageState : PageState {
    WString Input;
};
}  // namespace

std::unique_ptr<PageState> TabFormUserMsg::HandOver()
{
    auto s = std::make_unique<UserPageState>();
    s->Input = textb_Input->GetText();
    return s;
}

void TabFormUserMsg::TakeOver(PageState& state)
{
    // A state left by another kind of page is ignored and the input stays as it is.
    auto* s = dynamic_cast<UserPageState*>(&state);
    if (!s) return;
    textb_Input->SetText(s->Input);
    const int end = int(s->Input.size());
    textb_Input->SetSelection(end, end);
}

// Save, Clear and Edit are left alone here: they depend on the text and the log, see
// UpdateToolbar.
void TabFormUserMsg::EnableInput(bool on)
{
    if (WToolBar* tb = GetToolBar()) {
        tb->Enable(ItemEnable, on);
        tb->Enable(ItemDisable, on);
    }
    if (textbox) textbox->Enable(on);
    if (textb_Input) textb_Input->Enable(on);
}

void TabFormUserMsg::FocusInput()
{
    if (GetHandle()) wlib::PostUserEvent(GetHandle(), FocusEvent);
}

bool TabFormUserMsg::OnInputKey(int key)
{
    switch (key) {
    case VkReturn: {
        WString line = textb_Input->GetText();
        // Set before sending and whatever its outcome, so the character of this Enter is swallowed
        // even when the line was refused. A refused line stays in the box for another try.
        EnterHandled = true;
        if (Sender && Sender(line)) {
            textb_Input->SetText("");
            AddToHistory(line);
        }
        FocusInput();
        return true;
    }
    default:
        if (HistoryKey(TheUserHistory(), *textb_Input, key)) return true;
        // Clears a flag left by an Enter that no character followed; otherwise this key's
        // character would be lost.
        EnterHandled = false;
        return false;
    }
}
