// Menus, status bar, tab control, toolbar, list view and the file dialog.
#pragma once

#include <functional>
#include <memory>
#include <span>

#include "wlib/window.h"
#include "wlib/WImageList.h"

// ---- menus ---------------------------------------------------------------------

enum class WMenuRow { Popup, Item, Separator, End };
enum : unsigned { WMF_GRAYED = 1, WMF_CHECKED = 2 };

// A menu table: Popup rows open a submenu that an End row closes; the table
// itself ends with an End row. An item's text may carry "\tCtrl+L".
struct WMenuSpec {
    WMenuRow row = WMenuRow::End;
    int id = 0;
    const char* text = "";
    unsigned flags = 0;
};

class WMenuEventData : public WEventData {
public:
    int Id = 0;      // the item chosen
    int Popup = -1;  // InitPopup: the index of the top-level popup
};

class WMenu {
public:
    WMenu();
    ~WMenu();
    bool Enable(int id, bool on = true);
    bool Check(int id, bool on = true);
    bool SetText(int id, const WString& text);
    bool IsEnabled(int id) const;
    bool IsChecked(int id) const;
    bool HasItem(int id) const;
    // Adds an item at pos (-1: the end) of the popup named by its captions
    // ("File/Load Recent", '&' left out); the new item's clicks reach ClickEvent.
    bool InsertItem(const WString& popupPath, int pos, int id, const WString& text);
    bool RemoveItem(int id);
    // Entries of a popup by position, separators and submenus counted, as
    // Win32 counts them; -1 / false when there is no such entry.
    int GetItemCount(const WString& popupPath) const;
    int GetItemAt(const WString& popupPath, int pos) const;   // the id; 0 for a separator or submenu
    bool EnableAt(const WString& popupPath, int pos, bool on = true);
    // Takes a whole popup ("QUORVANT", or a submenu's path) off the menu.
    bool RemovePopup(const WString& popupPath);
    // As a user's choice of the item: its popup's InitPopup first, then the
    // click when the item is still enabled. False when it was not run.
    bool Command(int id);
    WEventSlot<WMenuEventData> ClickEvent;
    WEventSlot<WMenuEventData> InitPopupMenuEvent;

    struct Impl;
    std::unique_ptr<Impl> P;
};

// A context menu: from a table (Item, Separator and nested Popup rows ending
// with End) or built with Append.
class WPopupMenu {
public:
    WPopupMenu();
    explicit WPopupMenu(const WMenuSpec* spec);
    ~WPopupMenu();
    void Clear();
    void Append(int id, const WString& text, unsigned flags = 0);
    void AppendSeparator();
    bool Enable(int id, bool on = true);
    bool Check(int id, bool on = true);
    // InitPopup, then the menu at (x, y) in owner's client coordinates (or at
    // the mouse when owner is null); fires ClickEvent for the chosen item and
    // returns its id, 0 when none was chosen.
    int TrackAt(WWindow* owner, int x, int y);
    WEventSlot<WMenuEventData> ClickEvent;
    WEventSlot<WMenuEventData> InitPopupMenuEvent;

    struct Impl;
    std::unique_ptr<Impl> P;
};

// ---- status bar ------------------------------------------------------------------

// Parts by right edge in pixels; -1 runs to the right end. It sits at the
// bottom of its form's client area.
class WStatusBar {
public:
    WStatusBar();
    ~WStatusBar();
    void SetParts(std::initializer_list<int> rightEdges);
    void SetText(int part, const WString& text);
    WString GetText(int part) const;
    int GetHeight() const;
    // A part's rectangle in the bar's coordinates.
    WRect GetPartRect(int part) const;
    // Moves a control of the form into the bar at (x, y, w, h) in the bar's
    // coordinates; it stays there, above the parts.
    bool AddChild(WWindow* child, int x, int y, int w, int h);

    struct Impl;
    std::unique_ptr<Impl> P;
    // Shows or hides the bar (with the controls moved into it).
    void Show(bool show);
    bool IsShown() const;
};

// ---- tab control -------------------------------------------------------------------

class WTabEventData : public WEventData {
public:
    int From = -1, To = -1;
};

// Items with pages that it shows and hides but never owns.
class WTabControl : public WWindow {
public:
    static constexpr WKind Kind = WKind::TabControl;
    WTabControl();
    ~WTabControl() override;
    int InsertItem(int index, const WString& text);
    // Every tab gets this size (pixels); 0, 0 gives tabs their text's width.
    void SetItemSize(int w, int h);
    bool DeleteItem(int index);
    int GetItemCount() const;
    WString GetItemText(int index) const;
    void SetItemText(int index, const WString& text);
    int GetSelected() const;
    // Selects as a user's click does: SelectChanging may refuse.
    bool SetSelected(int index);
    void Attach(int index, WWindow* page);
    void Detach(int index);
    WWindow* GetPage(int index) const;
    // The page area, in the coordinates of the tab control's parent.
    WRect GetDisplayRect() const;
    // Tabs wrap into rows when the control is too narrow for one: the row
    // count and a tab's rectangle in the control.
    int GetRowCount() const;
    WRect GetItemRect(int index) const;
    WEventSlot<WTabEventData> SelectChangingEvent;
    WEventSlot<WTabEventData> SelectEvent;

protected:
    bool CreateFromSpec(WForm* form, const WControlSpec& spec) override;
    void ShowPages();
    WVector<WWindow*> Pages;
    int Selected = -1;
    bool Changing = false;
};

// ---- toolbar -------------------------------------------------------------------------

enum : unsigned { WTB_SEPARATOR = 1, WTB_CHECK = 2, WTB_GROUP = 4 };
struct WToolSpec {
    const char* tooltip = "";
    const char* text = "";   // shown while the button has no image
    unsigned flags = 0;
    int image = -1;          // index into the bar's image strip
    // A registered picture (wlib::RegisterResource) for the button's face;
    // the text then shows only as the tip (when the row has none) and stays
    // the button's name for scripts and dumps. 0: no picture.
    int picture = 0;
};

class WToolEventData : public WEventData {
public:
    int Id = 0;
    WString Text;   // NeedToolTipText: the handler sets the tip
};

// Buttons get the ids 100 + their index, separators counted. The bar lies
// along the top of the form's client area.
class WToolBar {
public:
    WToolBar();
    ~WToolBar();
    bool Enable(int id, bool on = true);
    bool IsEnabled(int id) const;
    bool SetPushed(int id, bool pushed);
    bool IsPushed(int id) const;
    bool Click(int id);   // as a user's click
    bool Hide(int id, bool hidden = true);
    bool SetButtonWidth(int id, int width);
    int GetButtonWidth(int id) const;
    // Cuts the registered picture into images of width x its height, in
    // buttons' image order; RGB(192, 192, 192) shows the bar's background.
    bool SetImageStrip(int resource, int width);
    int GetHeight() const;
    // Starts the bar x pixels from the client area's left edge (it keeps
    // reaching the right edge), for a form that puts controls left of it.
    void SetLeft(int x);
    WEventSlot<WToolEventData> ClickEvent;
    // Asked each time a button's tip is about to show; an empty text shows
    // the table's tip.
    WEventSlot<WToolEventData> NeedToolTipTextEvent;
    // The tip a button would show now (as the tip event gives it).
    WString GetToolTipText(int id);

    struct Impl;
    std::unique_ptr<Impl> P;

    // Whether Hide has taken the button off the bar.
    bool IsHidden(int id) const;
    // Whether the button stands on the shown bar, whole, where a user sees
    // it: not hidden and not moved into the overflow menu of a bar too
    // narrow for all its buttons.
    bool IsInSight(int id) const;
};

// ---- list view ---------------------------------------------------------------------------

class WListEventData : public WEventData {
public:
    int Row = -1, Column = -1;
};

class WListLabelEventData : public WListEventData {
public:
    WString Text;   // the label's text as edited
};

// Details mode: columns, rows with texts and a data value, single or
// multiple selection (WCS_MULTILINE in the table row selects multiple).
class WListView : public WWindow {
public:
    static constexpr WKind Kind = WKind::ListView;
    WListView();
    ~WListView() override;
    int InsertColumn(const WString& title, int width, WAlign align = WAlign::Left);
    int GetColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);
    // The width that shows the column's title and each of its texts whole.
    int GetFitWidth(int column) const;
    int AddItem(const WVector<WString>& texts, intptr_t data = 0);
    void SetItemText(int row, int column, const WString& text);
    WString GetItemText(int row, int column) const;
    intptr_t GetItemData(int row) const;
    bool DeleteItem(int row);
    void DeleteAll();
    int GetCount() const;
    // The width rows can use (the list less its frame and scroll bar).
    int GetClientWidth() const;
    WVector<int> GetSelected() const;
    void SelectItem(int row, bool select = true);
    // The row at the top of the details view as it is scrolled (-1 when the
    // list is empty), and scrolling a row there (as far as the rows below it
    // allow); another row number is ignored.
    int GetTopRow() const;
    void SetTopRow(int row);
    // As a user's click on a cell.
    void ClickCell(int row, int column);
    // Reorders the rows, stably, by less(rowA, rowB) on the current row
    // numbers; texts, data and selection move with their rows.
    void Sort(const std::function<bool(int rowA, int rowB)>& less);
    WEventSlot<WListEventData> ClickEvent;
    WEventSlot<WListEventData> DoubleClickEvent;
    WEventSlot<WListEventData> ColumnClickEvent;

protected:
    bool CreateFromSpec(WForm* form, const WControlSpec& spec) override;

public:
    // ---- view modes and pictures
    // 0 large icons, 1 details (the columns), 2 small icons, 3 list; another
    // value is ignored. Rows, selection and events are the same in every mode.
    void SetViewMode(int mode);
    int GetViewMode() const;
    // Lays the icons out again in the icon modes.
    void Arrange();
    // Shared lists, not owned: the normal (32 x 32) for large icons, the
    // small (16 x 16) for the other modes. Null takes a list away.
    void SetImageList(WImageList* list, bool small);
    WImageList* GetImageList(bool small) const;
    // A row's picture by its index in the image lists; -1: none.
    void SetItemImage(int row, int image);
    int GetItemImage(int row) const;
    // A row became selected (by the user or by SelectItem): Row is that row.
    WEventSlot<WListEventData> ChangeEvent;
    void SetColumnText(int column, const WString& text);
    WString GetColumnText(int column) const;

    // ---- label editing and hit test
    // Lets the user edit a row's first cell by F2; EditLabel starts it from code.
    void SetLabelEdit(bool on);
    // Opens the edit of row's label; false when there is no such row or
    // BeginLabelEditEvent refused it (a handler returning true).
    bool EditLabel(int row);
    // The row under (x, y) of the list's client area, -1 when none.
    int HitTest(int x, int y) const;
    WEventSlot<WListLabelEventData> BeginLabelEditEvent;
    // The edit ended with Text; not fired when it was cancelled. A handler
    // returning true keeps the row's text as it was (the owner refills it).
    WEventSlot<WListLabelEventData> EndLabelEditEvent;

private:
    void ShowItemImages();
    WImageList* NormalImages = nullptr;
    WImageList* SmallImages = nullptr;
    int ViewMode = 1;
};

// ---- file dialog ---------------------------------------------------------------------------

struct WFileFilter {
    WString Text;      // "Data File (*.dat)"
    WString Pattern;   // "*.dat"
};

class WFileDialog {
public:
    // Open: the file must exist. Save: asks before overwriting. Create: an
    // open dialog that takes any name, with OkText on its default button.
    enum class Mode { Open, Save, Create };
    Mode DialogMode = Mode::Open;
    WVector<WFileFilter> Filters;   // the first one is selected
    WString InitialPath;   // a folder, or a file to preselect
    WString Title;
    WString OkText;        // Create: the default button's text ("Create")
    // Set on a chosen name that has no extension (Save and Create), as
    // ".cfg"; one holding a wildcard is never set.
    WString DefaultExtension;
    // Runs the dialog modally; true when a file was chosen.
    bool Run(WWindow* owner = nullptr);
    const WString& GetPath() const { return Path; }

private:
    WString Path;
};

class WFolderDialog {
public:
    WString Title;
    WString InitialPath;
    bool Run(WWindow* owner = nullptr);
    const WString& GetPath() const { return Path; }

private:
    WString Path;
};

namespace wlib {
struct FileRequest {
    bool Save = false;
    bool Create = false;
    bool Folder = false;   // a folder dialog
    WString OkText;
    WString Title, InitialPath;
    WVector<WFileFilter> Filters;
};
struct PopupItem {
    int Id = 0;
    WString Text;
    bool Enabled = true, Checked = false;
};
// Test hook: answers a popup menu with the chosen id (0: none).
void SetPopupMenuHook(std::function<int(const WVector<PopupItem>&)> hook);
// Test hook: answers a file dialog; returns false for Cancel.
void SetFileDialogHook(std::function<bool(const FileRequest&, WString& path)> hook);
}  // namespace wlib
