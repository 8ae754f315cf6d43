// Windows, forms built from control tables, and the controls by kind.
// No Qt type appears here: every window keeps its widget behind an opaque Impl.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>

#include "wlib/WConsoleApplication.h"
#include "wlib/event.h"
#include "wlib/string.h"

using WWindowHandle = uint64_t;

struct WRect {
    int x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const WRect&, const WRect&) = default;
};

// Colours as Win32 COLORREF: 0x00BBGGRR.
using WColor = uint32_t;
constexpr WColor WRGB(int r, int g, int b) { return WColor(r) | (WColor(g) << 8) | (WColor(b) << 16); }

enum class WKind {
    Label, PushButton, TextBox, RichText, CheckBox, OptionButton, GroupBox, TabControl, ListView,
    ComboBox, DropDownList, ListBox, ProgressBar, Picture, PictureButton,
    Grid,
};
const char* WKindName(WKind k);

enum : unsigned {
    WCS_DEFAULT = 1u << 0, WCS_CANCEL = 1u << 1, WCS_PASSWORD = 1u << 2, WCS_MULTILINE = 1u << 3,
    WCS_READONLY = 1u << 4, WCS_DISABLED = 1u << 5, WCS_HIDDEN = 1u << 6, WCS_GROUP = 1u << 7,
    WCS_TABSTOP = 1u << 8, WCS_LEFT = 1u << 9, WCS_CENTER = 1u << 10, WCS_RIGHT = 1u << 11,
    WCS_NUMBER = 1u << 12, WCS_WANTRETURN = 1u << 13, WCS_NOTIFY = 1u << 14, WCS_SORTED = 1u << 15,
    WCS_ETCHED = 1u << 16, WCS_SUNKEN = 1u << 17, WCS_BITMAP = 1u << 18, WCS_ICON = 1u << 19,
    WCS_NOWRAP = 1u << 20,
};
enum : unsigned {
    WFS_CAPTION = 1u << 0, WFS_SYSMENU = 1u << 1, WFS_SIZING = 1u << 2, WFS_MINBOX = 1u << 3,
    WFS_MAXBOX = 1u << 4, WFS_POPUP = 1u << 5, WFS_CHILD = 1u << 6, WFS_DIALOGFRAME = 1u << 7,
    WFS_HIDDEN = 1u << 8,
};

// One row of a form's control table; positions in dialog units.
struct WControlSpec {
    int id = 0;
    WKind kind = WKind::Label;
    const char* name = "";
    const char* text = "";
    int x = 0, y = 0, w = 0, h = 0;
    unsigned style = 0;
    int res = 0;
    int limit = 0;
    const char* font = nullptr;
    const char* tooltip = nullptr;
};

struct WMenuSpec;   // menu and toolbar tables: wlib/bars.h
struct WToolSpec;

struct WFormSpec {
    const char* resource = "";
    const char* name = "";
    const char* caption = "";
    const char* font = "8.MS Sans Serif";
    int w = 0, h = 0;   // client size in dialog units
    unsigned style = WFS_CAPTION | WFS_SYSMENU;
    int icon = 0;
    const WMenuSpec* menu = nullptr;
    bool statusBar = false;
    std::span<const WToolSpec> toolbar = {};
    std::span<const WControlSpec> controls = {};
};

namespace wlib {
// "size.face[.Bold|.Normal|.Italic][.CharSet=n]" mapped to an installed face.
struct FontSpec {
    WString Family;
    int PixelSize = 11;
    bool Bold = false;
    bool Italic = false;
};
FontSpec ParseFontSpec(const WString& spec);
// Dialog base units of a font spec: (average width, height) in pixels.
void GetBaseUnits(const WString& fontSpec, int& bx, int& by);
enum class WRound { Nearest, Truncate };
int DialogToPixelsX(int dlu, int bx, WRound r = WRound::Nearest);
int DialogToPixelsY(int dlu, int by, WRound r = WRound::Nearest);
}  // namespace wlib

struct WWindowImpl;
class WForm;
class WMenu;
class WStatusBar;
class WToolBar;

class WWindow : public WObject {
public:
    WWindow();
    ~WWindow() override;
    WWindow(const WWindow&) = delete;
    WWindow& operator=(const WWindow&) = delete;

    bool IsCreated() const;
    WWindowHandle GetHandle() const { return Handle; }
    // Fires DestroyEvent, hides the widget and lets it go; the object stays.
    void Destroy();

    WString GetText() const;
    void SetText(const WString& text);
    WString GetName() const { return Name; }
    void SetName(const WString& n);
    int GetId() const { return Id; }
    void Show(bool show = true);
    bool GetVisible() const;
    // A top-level window keeps its look while disabled and only refuses input.
    void Enable(bool enable = true);
    bool GetEnabled() const;
    void SetFocus();
    bool HasFocus() const;
    void Move(int x, int y, int w, int h);
    // A top-level window: its outer (frame) rectangle on the screen; a child:
    // relative to its parent's client area.
    WRect GetRectangle() const;
    WRect GetClientRectangle() const;
    // The outer rectangle the window has when neither minimised nor maximised;
    // setting it keeps it on the screen.
    WRect GetNormalRectangle() const;
    void SetNormalRectangle(const WRect& r);
    bool IsMinimized() const;
    bool IsMaximized() const;
    void SetToolTip(const WString& tip);
    void SetFont(const WString& fontSpec);
    void Invalidate();
    // Asks the window to close as its close box does; CloseEvent may refuse.
    // While a nested wait or modal loop runs, the close of a modeless
    // top-level window is held and delivered when the last one has ended.
    void Close();
    // True while a close asked for this window is held back by a running
    // nested wait (it is delivered when the last one has ended).
    bool IsCloseHeld() const;
    // Deletes this heap object once no nested wait or modal loop runs and
    // none of its handlers is running; the caller gives up its ownership.
    void DeleteLater();
    WWindow* GetParentWindow() const { return ParentWindow; }
    // Makes a child a top-level window (parent null) or a top-level window a
    // child of parent's client area. The window keeps its size, is placed at
    // (x, y) in its new coordinates and stays hidden until shown.
    void SetParent(WWindow* parent, int x = 0, int y = 0);
    bool IsTopLevel() const;
    // The smallest and largest outer size a user may give a top-level window.
    void SetMinTrackSize(int w, int h);
    void SetMaxTrackSize(int w, int h);
    // A top-level window in the middle of the screen's work area, kept inside it.
    void CenterInWorkArea();
    void BringToTop();
    void SetForeground();
    // Asks for the close as a posted message: it runs once the caller's
    // handlers have returned.
    void PostClose();
    void* GetUserData() const { return UserData; }
    void SetUserData(void* d) { UserData = d; }
    // Files dropped on the window whose names match one of the patterns
    // ("*.tlx;*.prj", case ignored; "" takes every file) reach DropFileEvent.
    void AcceptDroppedFiles(const WString& patterns);

    WEventSlot<WEventData> CreateEvent;
    WEventSlot<WEventData> CloseEvent;
    // Fired once when a close asked for this window is held back by a
    // nested wait: the window's owner may end that wait's work early.
    WEventSlot<WEventData> CloseHeldEvent;
    WEventSlot<WEventData> DestroyEvent;
    WEventSlot<WEventData> HelpEvent;
    WEventSlot<WKeyEventData> KeyDownEvent;
    WEventSlot<WCharacterPressEventData> CharacterPressEvent;
    WEventSlot<WEventData> LostFocusEvent;
    WEventSlot<WUserEventData> UserEvent;
    // The window moved or changed size; other windows may bind these too.
    WEventSlot<WEventData> MoveEvent;
    WEventSlot<WEventData> ResizeEvent;
    WEventSlot<WEventData> ShowEvent;
    WEventSlot<WEventData> ActivateEvent;
    WEventSlot<WMouseEventData> RightButtonUpEvent;
    WEventSlot<WMouseEventData> LeftButtonDownEvent;
    WEventSlot<WMouseEventData> LeftButtonUpEvent;
    WEventSlot<WMouseEventData> LeftButtonDoubleEvent;
    WEventSlot<WDropFileEventData> DropFileEvent;

    // Internal to the layer.
    WWindowImpl* GetImpl() const { return Impl.get(); }
    static WWindow* FromHandle(WWindowHandle h);

protected:
    friend class WForm;
    // Builds the widget of a control row under parent's client area.
    virtual bool CreateFromSpec(WForm* form, const WControlSpec& spec);
    void Register();
    std::unique_ptr<WWindowImpl> Impl;
    WWindowHandle Handle = 0;
    WString Name;
    int Id = 0;
    WWindow* ParentWindow = nullptr;
    bool OwnEnabled = true;
    void* UserData = nullptr;
public:
    WString DropPatterns;   // internal: see AcceptDroppedFiles
    bool AcceptsDrops = false;
    int HandlersRunning = 0;   // internal: deleting the window now is a fault
};

namespace wlib {
// Marks a window's handlers as running; the window must outlive the scope
// (a plain delete meanwhile is a check failure: use DeleteLater).
class HandlerScope {
public:
    explicit HandlerScope(WWindow* w) : W(w) { if (W) ++W->HandlersRunning; }
    ~HandlerScope() { if (W) --W->HandlersRunning; }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
private:
    WWindow* W;
};
}  // namespace wlib

// A tool tip attached to a window.
class WToolTip {
public:
    void Attach(WWindow* w, const WString& text) { if (w) w->SetToolTip(text); }
};

class WLabel : public WWindow {
public:
    static constexpr WKind Kind = WKind::Label;
    void SetTextColor(WColor c);
    // The height in pixels that shows the whole text at width, its words
    // broken into lines as the label breaks them; one line's height for a
    // label that does not wrap.
    int HeightForWidth(int width) const;
protected:
    bool CreateFromSpec(WForm* form, const WControlSpec& spec) override;
};

class WCommandButton : public WWindow {
public:
    static constexpr WKind Kind = WKind::PushButton;
    WEventSlot<WEventData> ClickEvent;
    bool IsDefault() const { return Default; }
    bool IsCancel() const { return Cancel; }
    void Click();   // as a user's click: does nothing while disabled or hidden
    // Shown pressed in (a pin button); a click does not change it.
    void SetPushed(bool pushed);
    bool IsPushed() const;
protected:
    bool CreateFromSpec(WForm* form, const WControlSpec& spec) override;
    bool Default = false, Cancel = false;
};

class WCheckBox : public WWindow {
public:
    static constexpr WKind Kind = WKind::CheckBox;
    bool GetChecked() const;
    void SetChecked(bool c);
    WEventSlot<WEventData> ClickEvent;
protected:
    bool CreateFromSpec(WForm* form, const WControlSpec& spec) override;
};

class WOptionButton : public WWindow {
public:
    static constexpr WKind Kind = WKind::OptionButton;
    bool GetChecked() const;
    void SetChecked(bool c);
    WEventSlot<WEventData> ClickEvent;
protected:
    bool CreateFromSpec(WForm* form, const WControlSpec& spec) override;
};

class WGroupBox : public WWindow {
public:
    static constexpr WKind Kind = WKind::GroupBox;
protected:
    bool CreateFromSpec(WForm* form, const WControlSpec& spec) override;
};

enum class WAlign { Left, Center, Right };

// Single-line text box (multi-line comes with the list and editor controls).
class WTextBox : public WWindow {
public:
    static constexpr WKind Kind = WKind::TextBox;
    void SetTextLimit(int n);
    int GetTextLimit() const;
    void SetReadOnly(bool ro);
    void SetPassword(bool pw);
    void SetAlignment(WAlign a);
    // Byte offsets into GetText; a multi-line box joins its lines with CR LF,
    // which count 2.
    void SetSelection(int start, int end);
    void GetSelection(int& start, int& end) const;
    WEventSlot<WEventData> ChangeEvent;

    // Multi-line boxes (WCS_MULTILINE): no wrap.
    bool IsMultiLine() const;
    // Adds text at the end; the caret goes to the start of the added text.
    void Append(const WString& text);
    int GetLineCount() const;
    int LineFromChar(int index) const;   // -1: the caret's line
    WString GetSelectedText() const;
    void DeleteRange(int start, int end);
    void ScrollCaret();
    int GetFirstVisibleCharIndex() const;
protected:
    bool CreateFromSpec(WForm* form, const WControlSpec& spec) override;
};

// Editable (ComboBox) or list-only (DropDownList) combo box.
class WComboBox : public WWindow {
public:
    static constexpr WKind Kind = WKind::ComboBox;
    int AddItem(const WString& text, intptr_t data = 0);
    int InsertItem(int index, const WString& text, intptr_t data = 0);
    bool RemoveItem(int index);
    void Clear();
    int GetCount() const;
    int GetSelected() const;            // -1 when none
    void SetSelected(int index);        // -1 clears
    WString GetItemText(int index) const;
    intptr_t GetItemData(int index) const;
    int FindPrefix(const WString& prefix) const;   // first item starting so (ignoring case), -1
    void SetTextLimit(int n);
    WEventSlot<WEventData> ChangeEvent;   // the edited text changed
    WEventSlot<WEventData> SelectEvent;   // the user chose an item
protected:
    bool CreateFromSpec(WForm* form, const WControlSpec& spec) override;
};

class WListBox : public WWindow {
public:
    static constexpr WKind Kind = WKind::ListBox;
    int AddItem(const WString& text, intptr_t data = 0);
    bool RemoveItem(int index);
    void Clear();
    int GetCount() const;
    int GetSelected() const;
    void SetSelected(int index);
    WString GetItemText(int index) const;
    intptr_t GetItemData(int index) const;
    WEventSlot<WEventData> SelectEvent;
    WEventSlot<WEventData> DoubleClickEvent;
protected:
    bool CreateFromSpec(WForm* form, const WControlSpec& spec) override;
};

class WProgressBar : public WWindow {
public:
    static constexpr WKind Kind = WKind::ProgressBar;
    void SetRange(int min, int max);
    void SetPosition(int pos);
    int GetPosition() const;
protected:
    bool CreateFromSpec(WForm* form, const WControlSpec& spec) override;
};

// Read-only or editable rich text; indexes are byte offsets into the text as
// given to SetText, where CR LF counts 2.
class WRichTextBox : public WWindow {
public:
    static constexpr WKind Kind = WKind::RichText;
    WRichTextBox();
    ~WRichTextBox() override;
    // Plain text; false when the box refuses it.
    bool SetPlainText(const WString& text);
    const WString& GetPlainText() const { return Bytes; }
    void SetReadOnly(bool ro);
    void SetDefaultColor(WColor c);
    void SetRangeColor(int start, int len, WColor c);
    WColor GetColorAt(int index) const;
    void SetSelection(int start, int end);
    void GetSelection(int& start, int& end) const;
    void ScrollCaret();
    // Line (0-based) of a byte index; -1 means the caret's line.
    int LineFromChar(int index) const;
    int GetFirstVisibleLine() const;
    bool IsLineVisible(int line) const;
    void Repaint();
protected:
    bool CreateFromSpec(WForm* form, const WControlSpec& spec) override;
    bool EnsureWidget();
    int ToQtPos(int byteIndex) const;
    int FromQtPos(int qtPos) const;
    WString Bytes;
    WColor DefaultColor = 0;
};

class WForm : public WWindow {
public:
    explicit WForm(const WFormSpec& spec);
    ~WForm() override;
    // Builds the form from its table; shows it unless WFS_HIDDEN. parent: the
    // owner of a top-level form, or the parent of a WFS_CHILD form.
    virtual bool Create(WWindow* parent = nullptr);
    const WFormSpec& GetSpec() const { return Spec; }
    WWindow* GetControl(int id) const;
    WWindow* FindControl(const WString& name) const;
    void GetBaseUnits(int& bx, int& by) const { bx = BaseX; by = BaseY; }
    void DialogToPixels(int& x, int& y, wlib::WRound r = wlib::WRound::Nearest) const;
    void CenterOnOwner();
    // A top-level form goes over to another owner (a window that replaces its
    // old owner): it keeps its place, size, contents and whether it is shown.
    void SetOwner(WWindow* owner);
    WWindow* GetOwner() const { return Owner; }
    void SetTabOrder(std::initializer_list<WWindow*> order);
    // Null when the form's table has none.
    WMenu* GetMenu() const { return Menu.get(); }
    WStatusBar* GetStatusBar() const { return StatusBar.get(); }
    WToolBar* GetToolBar() const { return ToolBar.get(); }
    // Internal: the widget that holds the controls; focus as the form opens.
    void* GetClientWidget() const;
    void ApplyInitialFocus();

protected:
    // Overridden by the generated base: Attach each typed control.
    virtual void CreateControls() {}
    // Overridden by the form class: bind the controls' events.
    virtual void BindEvents() {}
    template <class T>
    void Attach(T*& member, int id)
    {
        auto obj = std::make_unique<T>();
        member = obj.get();
        AttachObject(std::move(obj), id, T::Kind);
    }
    void AttachObject(std::unique_ptr<WWindow> obj, int id, WKind kind);
    virtual bool MakeTopWidget(WWindow* parent);
    bool BuildFromSpec(WWindow* parent);

    WFormSpec Spec;
    int BaseX = 6, BaseY = 13;
    WWindow* Owner = nullptr;
    void* InitialFocus = nullptr;
    std::map<int, std::unique_ptr<WWindow>> Attached;
    std::vector<std::unique_ptr<WWindow>> Controls;
    std::unique_ptr<WMenu> Menu;
    std::unique_ptr<WStatusBar> StatusBar;
    std::unique_ptr<WToolBar> ToolBar;
};

class WDialog : public WForm {
public:
    explicit WDialog(const WFormSpec& spec) : WForm(spec) {}
    // Runs the dialog modally; true when it ran, then GetResult.
    bool Create(WWindow* owner = nullptr) override;
    void EndDialog(int result);
    int GetResult() const { return Result; }
    // Enter with neither a focused nor a default button; Esc without a cancel button.
    WEventSlot<WEventData> OKEvent;
    WEventSlot<WEventData> CancelEvent;
    // Internal: Enter and Esc as Win32 dialogs handle them.
    void HandleEnter();
    void HandleEscape();

protected:
    bool MakeTopWidget(WWindow* parent) override;
    int Result = 0;
};

// Application object: makes the GUI, runs its loop.
class WApplication {
public:
    WApplication(int& argc, char** argv);
    ~WApplication();
    static WApplication* Get();
    // Start chain (a handler may abort: the result is then its exit code, or
    // -1), run chain, the event loop until Quit, end chain.
    int Run();
    WEventSlot<WAppEventData> StartEvent;
    WEventSlot<WAppEventData> RunEvent;
    WEventSlot<WAppEventData> EndEvent;
    const WVector<WString>& GetArguments() const { return Arguments; }
    void Quit(int code);
    bool IsQuitting() const;
    void SetMainForm(WWindow* w) { MainForm = w; }
    WWindow* GetMainForm() const { return MainForm; }

private:
    struct Impl;
    std::unique_ptr<Impl> P;
    WWindow* MainForm = nullptr;
    WVector<WString> Arguments;
};

// A GUI-thread timer; ticks arrive as TimerEvent, also while a wait pumps.
class WTimer : public WObject {
public:
    WTimer();
    ~WTimer() override;
    bool Start(int ms, bool repeat = true);
    void Stop();
    bool IsActive() const;
    WEventSlot<WEventData> TimerEvent;

private:
    struct Impl;
    std::unique_ptr<Impl> P;
};

// Shows the wait cursor for its lifetime.
class WWaitCursor {
public:
    WWaitCursor();
    ~WWaitCursor();
    WWaitCursor(const WWaitCursor&) = delete;
    WWaitCursor& operator=(const WWaitCursor&) = delete;
};

enum class WPump { NoInput, All };

namespace wlib {
// Pictures by resource number: PNG bytes the program registers at its start.
void RegisterResource(int number, const unsigned char* bytes, size_t length);
bool HasResource(int number);
WRect GetScreenSize();   // x = y = 0
WRect GetWorkArea();
bool IsGuiThread();
// Posts to a window by handle; FIFO over all targets; a dead handle drops the
// event and deletes its payload.
void PostUserEvent(WWindowHandle target, int64_t param);
void PostUserEvent(WWindowHandle target, std::unique_ptr<WObject> payload, int64_t param = 0);
// Runs fn on the GUI thread and waits; inline on the GUI thread; false once the
// application quits.
bool RunOnGuiThread(const std::function<void()>& fn);
void PostToGuiThread(std::function<void()> fn);
// Runs the event loop until pred holds or ms pass (ms < 0: no limit).
bool WaitPumping(const std::function<bool()>& pred, int ms, WPump mode = WPump::NoInput);
void ProcessPendingEvents();

enum class BeepKind { Default, Error };
void Beep(BeepKind kind = BeepKind::Default);
// Opens an address with the desktop's handler (argument vector, no shell).
bool OpenUrl(const WString& url);
bool OpenPath(const WString& path);

// The clipboard's text.
void SetClipboardText(const WString& text);
WString GetClipboardText();

// Text conversion at the Qt boundary is internal; these give the same rules to
// callers that need them: valid UTF-8 stays, other bytes are Windows-1252.
WString NormalizeToUtf8(const WString& bytes);
}  // namespace wlib
