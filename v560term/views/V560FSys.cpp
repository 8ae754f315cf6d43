/*
 * Runs a two-pane browser that lists a host folder beside a controller file system and copies,
 * deletes, renames and edits files between them. Both panes work alike: a table in memory
 * (HostRows, Entries) is filled first, the rows are built from it, and each row's item data keeps
 * the table index, so sorting moves rows without touching the tables. Link calls carry out the
 * controller work; after a change Dirty is set and Refresh reads the listing again, which clears
 * Entries and ends the life of pointers into it. Most failing controller operations end the dialog
 * through CloseWithCode with the link's code, while failed reads to the host leave it open.
 * Controls become usable once the first Refresh in OnCreate has succeeded.
 */
#include "v560term/views/V560FSys.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "v560term/base/pictures.h"
#include "v560term/base/boxes.h"
#include "v560term/base/check.h"
#include "v560term/base/format.h"
#include "v560term/base/IniFile.h"
#include "v560term/base/settings.h"
#include "v560term/link/commthread.h"
#include "v560term/views/DlgReplaceFile.h"
#include "wlib/WMessageBox.h"

namespace {
// The working folder at program start, with its final '/'.
WString InitialFolder()
{
    // A failing getcwd gives "/" and a working folder of "/" is left as it is, so the result ends
    // in exactly one added '/' and a file name can be appended directly.
    char cwd[4096];
    WString f = getcwd(cwd, sizeof cwd) ? WString(cwd) : WString("/");
    if (!f.str().empty() && f.str().back() != '/') f += "/";
    return f;
}
// Evaluated during static initialization, so a later change of the working folder does not alter
// it; SetStartFolder does.
WString StartFolder = InitialFolder();

// The four view commands must stay consecutive and in this order, because SetView uses id -
// CmdLarge as an index into ViewModes. The arrange commands run upward from CmdArrangeFirst and
// appear in the menus as plain numbers, 10008 to 10013.
enum {
    CmdLarge = 10001, CmdSmall, CmdList, CmdDetails, CmdRefresh = 10006, CmdArrangeFirst = 10008,
    CmdEdit = 10015, CmdRename, CmdDelete
};

// BindEvents finds these controls by name and casts them to the kind given here, so a name or kind
// changed on one side alone leaves a null pointer. Rules refers to them by id; the status parts
// 119 to 121 have no rule because Layout places them itself.
const WControlSpec Controls[] = {
    {103, WKind::ListView, "lv_V560Files", "", 219, 27, 177, 189, WCS_TABSTOP | WCS_MULTILINE},
    {104, WKind::PushButton, "cb_ToV560", ">>", 186, 55, 30, 15, WCS_TABSTOP},
    {105, WKind::PushButton, "cb_ToHost", "<<", 186, 80, 30, 15, WCS_TABSTOP},
    {106, WKind::ListView, "lv_HostFiles", "", 0, 27, 183, 189, WCS_TABSTOP | WCS_MULTILINE},
    {107, WKind::Label, "lv_HostDir", "", 27, 6, 123, 14, WCS_SUNKEN | WCS_NOWRAP},
    {108, WKind::Label, "lv_V560Dir", "", 246, 6, 129, 14, WCS_SUNKEN | WCS_NOWRAP},
    {109, WKind::Picture, "pictb_1", "", 219, 3, 22, 20, WCS_ICON, IconController},
    {110, WKind::Picture, "pictb_2", "", 3, 3, 22, 20, WCS_ICON, IconHost},
    {111, WKind::ListBox, "lv_V560DirSel", "", 246, 18, 129, 39, WCS_HIDDEN},
    {114, WKind::PushButton, "cb_OK", "OK", 186, 192, 30, 15, WCS_TABSTOP},
    {115, WKind::PushButton, "cb_Flush", "Flush", 186, 156, 30, 15, WCS_TABSTOP},
    // The toolbox buttons beside the two folder boxes.
    {116, WKind::PushButton, "toolb_HostBrowse", "...", 151, 6, 14, 14, WCS_BITMAP, ToolFolder, 0, nullptr,
     "Browse for a folder"},
    {117, WKind::PushButton, "toolb_HostUp", "Up", 166, 6, 16, 14, WCS_BITMAP, ToolFolderUp, 0, nullptr,
     "Up one folder"},
    {118, WKind::PushButton, "toolb_V560", "v", 376, 6, 14, 14, WCS_BITMAP, ToolList, 0, nullptr,
     "Controller folders"},
    // The status bar's three parts along the bottom edge.
    {119, WKind::Label, "status_Host", "", 0, 219, 183, 12, WCS_SUNKEN | WCS_NOWRAP},
    {120, WKind::Label, "status_Middle", "", 183, 219, 36, 12, WCS_SUNKEN | WCS_NOWRAP},
    {121, WKind::Label, "status_V560", "", 219, 219, 178, 12, WCS_SUNKEN | WCS_NOWRAP},
};

// Resize rules: id, then the percentages of the window's change in width and
// height that left, top, width and height follow.
const struct { int Id, X, Y, W, H; } Rules[] = {
    {103, 50, 0, 50, 100}, {104, 50, 0, 0, 0}, {105, 50, 0, 0, 0}, {106, 0, 0, 50, 100}, {107, 0, 0, 50, 0},
    {108, 50, 0, 50, 0},   {109, 50, 0, 0, 0}, {111, 50, 0, 50, 0}, {114, 50, 100, 0, 0}, {115, 50, 100, 0, 0},
    // The toolboxes stay right of their folder boxes.
    {116, 50, 0, 0, 0},    {117, 50, 0, 0, 0}, {118, 100, 0, 0, 0},
};

// The form's size equals the extent of the Controls table: status_V560 starts at 219 and is 178
// wide, which gives 397, and the bottom row starts at 219 and is 12 high, which gives 231.
WFormSpec BrowserSpec()
{
    WFormSpec s;
    s.resource = "ID_V560FSYS";
    s.name = "V560FSys";
    s.caption = "V560 File";
    s.w = 397;
    s.h = 231;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_SIZING;
    s.controls = Controls;
    return s;
}

const WMenuSpec HostPopupSpec[] = {
    {WMenuRow::Popup, 0, "View"},
    {WMenuRow::Item, CmdLarge, "Large Symbols"},
    {WMenuRow::Item, CmdSmall, "Small Symbols"},
    {WMenuRow::Item, CmdList, "List"},
    {WMenuRow::Item, CmdDetails, "Details"},
    {WMenuRow::Separator},
    {WMenuRow::Item, CmdRefresh, "Refresh"},
    {WMenuRow::End},
    {WMenuRow::Popup, 0, "Arrange"},
    {WMenuRow::Item, 10008, "Name"},
    {WMenuRow::Item, 10009, "Type"},
    {WMenuRow::Item, 10010, "Size"},
    {WMenuRow::Item, 10011, "Last Modified"},
    {WMenuRow::Item, 10012, "Creation Date"},
    {WMenuRow::End},
    {WMenuRow::End},
};
// Indexed by menu id minus CmdArrangeFirst, so the order must match the Arrange rows of
// HostPopupSpec: "Size" is 10010, index 2, FSysBySize.
const int HostArrangeKeys[] = {FSysByName, FSysByType, FSysBySize, FSysByModified, FSysByCreated};

// The Arrange rows need no key table: OnV560Popup takes id - 10008 itself as the sort key, so
// their order must match the key values 0 to 5. The same id can mean another thing in the host
// menu: 10011 is "Size" here and "Last Modified" there.
const WMenuSpec V560PopupSpec[] = {
    {WMenuRow::Popup, 0, "View"},
    {WMenuRow::Item, CmdLarge, "Large Symols"},
    {WMenuRow::Item, CmdSmall, "Small Symbols"},
    {WMenuRow::Item, CmdList, "List"},
    {WMenuRow::Item, CmdDetails, "Details"},
    {WMenuRow::Separator},
    {WMenuRow::Item, CmdRefresh, "Refresh"},
    {WMenuRow::End},
    {WMenuRow::Popup, 0, "Arrange"},
    {WMenuRow::Item, 10008, "Name"},
    {WMenuRow::Item, 10009, "Type"},
    {WMenuRow::Item, 10010, "Location"},
    {WMenuRow::Item, 10011, "Size"},
    {WMenuRow::Item, 10012, "Last Modified"},
    {WMenuRow::Item, 10013, "Creation Date"},
    {WMenuRow::End},
    {WMenuRow::Separator},
    {WMenuRow::Item, CmdEdit, "Edit"},
    {WMenuRow::Item, CmdRename, "Rename"},
    {WMenuRow::Item, CmdDelete, "Delete"},
    {WMenuRow::End},
};

timespec CreationTime(const char* path, const struct stat& st)
{
    struct statx sx{};
    // A successful statx does not promise a birth time; the returned mask tells whether the file
    // system supplied one.
    if (statx(AT_FDCWD, path, 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        return timespec{time_t(sx.stx_btime.tv_sec), long(sx.stx_btime.tv_nsec)};
    // No birth time on this file system: the last status change stands in.
    return st.st_ctim;
}

// Follows symbolic links, so a link to a folder counts as a folder; an empty or unreadable path
// does not.
bool IsFolder(const WString& path)
{
    struct stat st{};
    return !path.IsEmpty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives a zero time when the file cannot be read, so a file that vanishes between two calls
// compares as changed.
timespec ModifiedTime(const WString& path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return timespec{};
    return st.st_mtim;
}

// Nanoseconds take part, so a save within the same second as the earlier reading still counts as a
// change.
bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The list control's mode for each view command, Large Symbols to Details.
const int ViewModes[] = {0, 2, 3, 1};

// The type pattern of a controller name: "*" and the extension of its last
// part with its dot ("*" alone without one); the file need not exist here.
WString TypePattern(const WString& name)
{
    // "/www/a.tar.gz" gives "*.gz". In "/www/v1.2/readme" the last dot lies before the start of
    // the last part, so it belongs to a folder and the result is "*".
    const std::string& n = name.str();
    size_t slash = n.find_last_of('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = n.find_last_of('.');
    return WString("*") + (dot == std::string::npos || dot < start ? WString() : WString(n.substr(dot)));
}
// A column narrower than its title or one of its texts (the times) grows to
// show them whole; the user's wider columns and columns of width 0 stay.
void GrowColumns(WListView* list)
{
    for (int c = 0; c < 5; ++c) {
        const int w = list->GetColumnWidth(c), fit = list->GetFitWidth(c);
        if (w > 0 && w < fit) list->SetColumnWidth(c, fit);
    }
}
}  // namespace

// The folder must end in '/': paths are formed as HostDir + name, and LoadSettings uses this value
// unaltered when the saved host folder is gone.
void V560FSys::SetStartFolder(const WString& folder) { StartFolder = folder; }

V560FSys::V560FSys(const WString& fileSystem) : WDialog(BrowserSpec()), FileSystem(fileSystem), HostDir(StartFolder) {}

V560FSys::~V560FSys() = default;

bool V560FSys::Create(WWindow* owner)
{
    // A code left from an earlier run must not be returned by this one.
    EndCode = 0;
    return WDialog::Create(owner);
}

// Has to run before the create event arrives, since OnCreate is itself bound here and uses the
// control pointers fetched first.
void V560FSys::BindEvents()
{
    lv_V560Files = dynamic_cast<WListView*>(FindControl("lv_V560Files"));
    lv_HostFiles = dynamic_cast<WListView*>(FindControl("lv_HostFiles"));
    cb_ToV560 = dynamic_cast<WCommandButton*>(FindControl("cb_ToV560"));
    cb_ToHost = dynamic_cast<WCommandButton*>(FindControl("cb_ToHost"));
    cb_OK = dynamic_cast<WCommandButton*>(FindControl("cb_OK"));
    cb_Flush = dynamic_cast<WCommandButton*>(FindControl("cb_Flush"));
    lv_HostDir = dynamic_cast<WLabel*>(FindControl("lv_HostDir"));
    lv_V560Dir = dynamic_cast<WLabel*>(FindControl("lv_V560Dir"));
    lv_V560DirSel = dynamic_cast<WListBox*>(FindControl("lv_V560DirSel"));
    toolb_HostBrowse = dynamic_cast<WCommandButton*>(FindControl("toolb_HostBrowse"));
    toolb_HostUp = dynamic_cast<WCommandButton*>(FindControl("toolb_HostUp"));
    toolb_V560 = dynamic_cast<WCommandButton*>(FindControl("toolb_V560"));
    const char* parts[3] = {"status_Host", "status_Middle", "status_V560"};
    for (int i = 0; i < 3; ++i) Status[i] = dynamic_cast<WLabel*>(FindControl(parts[i]));

    CreateEvent.Bind(this, &V560FSys::OnCreate);
    // Receives the event that CloseWithCode posts when the window is not visible yet, and ends the
    // dialog with the code stored there.
    UserEvent.Bind([this](WObject*, WUserEventData*) {
        EndDialog(EndCode);
        return true;
    }, this);
    // Esc: stores the settings and hides the folder list; the window stays.
    CancelEvent.Bind([this](WObject*, WEventData*) {
        if (!ControlsEnabled) return true;
        SaveSettings();
        if (lv_V560DirSel->GetVisible()) ShowFolderList(false);
        return true;
    }, this);
    // While Ending is set the event passes through, so the close started by CloseWithCode is not
    // turned into a second CloseBrowser. With the controls disabled the request is swallowed, so a
    // running operation keeps its window.
    CloseEvent.Bind([this](WObject*, WEventData*) {
        if (Ending) return false;
        if (ControlsEnabled) CloseBrowser();
        return true;
    }, this);
    // Saved and restored alike as the outer rectangle (frame included).
    ShowEvent.Bind([this](WObject*, WEventData*) {
        if (PlacePending) Move(StoredPlace.x, StoredPlace.y, StoredPlace.w, StoredPlace.h);
        PlacePending = false;
        return false;
    }, this);
    ResizeEvent.Bind([this](WObject*, WEventData*) {
        // The open folder list would otherwise float over a layout that has just changed beneath
        // it.
        if (lv_V560DirSel && lv_V560DirSel->GetVisible()) ShowFolderList(false);
        Layout();
        return false;
    }, this);

    auto click = [this](WCommandButton* b, void (V560FSys::*fn)()) {
        b->ClickEvent.Bind([this, fn](WObject*, WEventData*) {
            (this->*fn)();
            return true;
        }, this);
    };
    click(cb_ToV560, &V560FSys::CopyToV560);
    click(cb_ToHost, &V560FSys::CopyToHost);
    click(cb_OK, &V560FSys::CloseBrowser);
    click(cb_Flush, &V560FSys::FlushNow);
    click(toolb_HostUp, &V560FSys::HostUp);
    click(toolb_HostBrowse, &V560FSys::HostBrowse);
    toolb_V560->ClickEvent.Bind([this](WObject*, WEventData*) {
        // A click while the list is open does nothing here. Otherwise the focus goes to the file
        // list and then, in ShowFolderList, to the folder list, whose loss of focus closes it
        // again.
        if (!lv_V560DirSel->GetVisible()) {
            lv_V560Files->SetFocus();
            ShowFolderList(true);
        }
        return true;
    }, this);

    lv_HostFiles->ColumnClickEvent.Bind([this](WObject*, WListEventData* e) {
        int key = FSysHostColumnKey(e->Column);
        TERM_CHECK_AS(key >= 0, "Col < RSortSize", __FILE__, __LINE__);
        SortHost(key, FSysHostSort().ClickDirection(key), false);
        return true;
    }, this);
    lv_V560Files->ColumnClickEvent.Bind([this](WObject*, WListEventData* e) {
        int key = FSysV560ColumnKey(e->Column);
        TERM_CHECK_AS(key >= 0, "Col < RSortSize", __FILE__, __LINE__);
        SortV560(key, FSysV560Sort().ClickDirection(key), false);
        return true;
    }, this);
    lv_HostFiles->DoubleClickEvent.Bind([this](WObject*, WListEventData*) {
        WVector<int> sel = lv_HostFiles->GetSelected();
        // Only a single selected row can be entered. The new path is complete before SetHostDir
        // runs, which matters because FillHost clears HostRows and with it the record r points to.
        if (sel.size() != 1) return true;
        const HostRow* r = HostRowAt(sel[0]);
        if (r && r->Record.Folder) SetHostDir(HostDir + r->Record.Name + "/");
        return true;
    }, this);
    lv_V560Files->DoubleClickEvent.Bind([this](WObject*, WListEventData* e) {
        if (const V560DirEntry* entry = EntryAt(e->Row)) {
            // EditV560File can call Refresh, which clears Entries; the copy keeps the entry valid
            // for the whole edit.
            V560DirEntry copy = *entry;
            EditV560File(copy);
            SetFocus();
        }
        return true;
    }, this);
    lv_V560Files->KeyDownEvent.Bind([this](WObject*, WKeyEventData* k) {
        // Held down, the key deletes once: its repeats are not deletes.
        if (k->Key != 46) return false;
        if (!k->Repeat) DeleteSelected();
        return true;
    }, this);
    lv_V560Files->SetLabelEdit(true);
    lv_V560Files->BeginLabelEditEvent.Bind([this](WObject*, WListLabelEventData* e) {
        const V560DirEntry* entry = EntryAt(e->Row);
        if (!entry) return true;
        // The row shows the name without its folder, so the full controller name is kept here
        // until the edit ends.
        RenameSource = entry->Name;
        return false;
    }, this);
    lv_V560Files->EndLabelEditEvent.Bind([this](WObject*, WListLabelEventData* e) {
        // Trailing spaces are cut before the name is used, so a text of spaces only becomes empty.
        // The new name then equals V560Dir, and RenameFile turns it down as an empty file name.
        std::string text = e->Text.str();
        while (!text.empty() && text.back() == ' ') text.pop_back();
        RenameFile(RenameSource, V560Dir + WString(text));
        return true;
    }, this);

    lv_V560DirSel->DoubleClickEvent.Bind([this](WObject*, WEventData*) {
        ChooseV560Folder();
        return true;
    }, this);
    lv_V560DirSel->LostFocusEvent.Bind([this](WObject*, WEventData*) {
        ShowFolderList(false);
        return false;
    }, this);

    HostPopup = std::make_unique<WPopupMenu>(HostPopupSpec);
    HostPopup->ClickEvent.Bind([this](WObject*, WMenuEventData* e) {
        OnHostPopup(e->Id);
        return true;
    }, this);
    V560Popup = std::make_unique<WPopupMenu>(V560PopupSpec);
    // Edit and Rename need exactly one row, Delete at least one. This keeps Edit from reaching the
    // check in OnV560Popup with nothing selected.
    V560Popup->InitPopupMenuEvent.Bind([this](WObject*, WMenuEventData*) {
        size_t n = lv_V560Files->GetSelected().size();
        V560Popup->Enable(CmdEdit, n == 1);
        V560Popup->Enable(CmdRename, n == 1);
        V560Popup->Enable(CmdDelete, n >= 1);
        return false;
    }, this);
    V560Popup->ClickEvent.Bind([this](WObject*, WMenuEventData* e) {
        OnV560Popup(e->Id);
        return true;
    }, this);
    lv_HostFiles->RightButtonUpEvent.Bind([this](WObject*, WMouseEventData* e) {
        if (ControlsEnabled) HostPopup->TrackAt(lv_HostFiles, e->X, e->Y);
        return true;
    }, this);
    lv_V560Files->RightButtonUpEvent.Bind([this](WObject*, WMouseEventData* e) {
        if (ControlsEnabled) V560Popup->TrackAt(lv_V560Files, e->X, e->Y);
        return true;
    }, this);
}

// Order matters: the starting geometry is taken first, then the settings may move the window, and
// each list gets its columns before it is filled. A failing Refresh has already arranged the end
// of the dialog, so the controls are then not enabled.
bool V560FSys::OnCreate(WObject*, WEventData*)
{
    // A
    SetMinTrackSize(600, 380);
    // Layout measures every change from this size and the control rectangles stored next, so both
    // must be taken before LoadSettings moves the window.
    StartClient = GetClientRectangle();
    for (const auto& r : Rules)
        if (WWindow* c = GetControl(r.Id)) Layouts.push_back({c, c->GetRectangle(), r.X, r.Y, r.W, r.H});
    LoadSettings();
    // The shares add up to 1.41 of the list's width, so the columns reach beyond its right edge:
    // at 400 pixels they are 180, 88, 148 and 148, together 564.
    int w = lv_HostFiles->GetClientWidth();
    lv_HostFiles->InsertColumn("Filename", int(w * 0.45));
    lv_HostFiles->InsertColumn("Size", int(w * 0.22), WAlign::Right);
    lv_HostFiles->InsertColumn("Modified", int(w * 0.37));
    lv_HostFiles->InsertColumn("Created", int(w * 0.37));
    ResetIcons(lv_HostFiles, HostSmallIcons, HostLargeIcons);
    SetHostDir(HostDir);
    w = lv_V560Files->GetClientWidth();
    lv_V560Files->InsertColumn("Filename", int(w * 0.32));
    lv_V560Files->InsertColumn("Loc.", int(w * 0.15));
    lv_V560Files->InsertColumn("Size", int(w * 0.22), WAlign::Right);
    lv_V560Files->InsertColumn("Modified", int(w * 0.37));
    lv_V560Files->InsertColumn("Created", int(w * 0.37));
    ResetIcons(lv_V560Files, V560SmallIcons, V560LargeIcons);
    // For "sys:" the folder is empty, so every name passes the prefix test in FillV560. This
    // overrides the folder from the settings, which all file systems share; an empty one saved
    // from "sys:" becomes "/dat/" when another file system is opened next.
    if (FileSystem == "sys:") {
        V560Dir = "";
        lv_V560DirSel->AddItem("sys:");
    } else {
        if (V560Dir.IsEmpty()) V560Dir = "/dat/";
        lv_V560DirSel->AddItem("/dat/");
        lv_V560DirSel->AddItem("/www/");
    }
    Layout();
    if (Refresh() != 0) return false;
    EnableControls();
    return false;
}

// Each control follows its share of the window's change in size; the status
// bar's parts follow the two lists.
void V560FSys::Layout()
{
    WRect now = GetClientRectangle();
    // Positions are always computed from the starting rectangles, never from the current ones, so
    // rounding does not add up over many resizes. If the window is 101 wider, a 50 percent share
    // gives 101 * 50 / 100 = 50: the host list widens by 50, and the controller list moves right
    // by 50 and widens by 50.
    int dw = now.w - StartClient.w, dh = now.h - StartClient.h;
    for (const Placed& p : Layouts) {
        const WRect& s = p.Start;
        p.Control->Move(s.x + dw * p.X / 100, s.y + dh * p.Y / 100, s.w + dw * p.W / 100, s.h + dh * p.H / 100);
    }
    WRect host = lv_HostFiles->GetRectangle(), v560 = lv_V560Files->GetRectangle();
    // The height of the first part sets the height of the whole bar. The middle part fills the gap
    // between the lists, and the last one runs to the window's edge to take up the pixel lost in
    // rounding.
    int h = Status[0]->GetRectangle().h, y = now.h - h;
    Status[0]->Move(0, y, host.x + host.w, h);
    Status[1]->Move(host.x + host.w, y, v560.x - host.x - host.w, h);
    Status[2]->Move(v560.x, y, now.w - v560.x, h);
}

WString V560FSys::GetStatusText(int part) const
{
    // An unknown part, or one not yet bound, yields an empty text.
    return part >= 0 && part < 3 && Status[part] ? Status[part]->GetText() : WString();
}

void V560FSys::EnableAll(bool on)
{
    // The flag is more than a record: the close, cancel and right-click handlers test it, because
    // those actions do not pass through a disabled button.
    ControlsEnabled = on;
    for (WWindow* w : std::initializer_list<WWindow*>{cb_OK, cb_Flush, cb_ToV560, cb_ToHost, lv_HostFiles, lv_V560Files,
                                                      toolb_HostBrowse, toolb_HostUp, toolb_V560})
        if (w) w->Enable(on);
}

// Empties the lists and the host table before ending, so callers must not use a host row
// afterwards and should return at once. Ending has to be set before EndDialog, since the close
// handler reads it.
void V560FSys::CloseWithCode(int code)
{
    if (lv_HostFiles) lv_HostFiles->DeleteAll();
    if (lv_V560Files) lv_V560Files->DeleteAll();
    HostRows.clear();
    EndCode = code;
    Ending = true;
    // Ended while it is being made (a failed first refresh): the modal loop
    // has not started yet, so the end waits for it.
    if (!GetVisible()) wlib::PostUserEvent(GetHandle(), 1);
    else EndDialog(code);
}

// ---- settings

void V560FSys::LoadSettings()
{
    // Without settings the constructor's values stay. Either way the last two lines make HostDir
    // an existing folder with a final '/'.
    if (auto ini = IniOpen()) {
        const char* S = "V560FSYS";
        V560Dir = ini->GetString(S, "V560Dir", V560Dir);
        HostDir = ini->GetString(S, "HostDir", HostDir);
        // A section with "X" but without readable "Y", "W" or "H" was made by
        // hand: the window keeps its own place and size.
        if (ini->HasKey(S, "X") && ini->HasKey(S, "Y") && ini->HasKey(S, "W") && ini->HasKey(S, "H")) {
            // Stands for a missing or unreadable number. X and Y may rightly be negative, when the
            // browser lies left of or above the main window, so they need a marker outside the
            // useful range; for W and H the test for a positive value also rejects it.
            long none = -0x7FFFFFFF;
            long X = ini->GetInt(S, "X", none), Y = ini->GetInt(S, "Y", none);
            long W = ini->GetInt(S, "W", none), H = ini->GetInt(S, "H", none);
            if (X != none && Y != none && W > 0 && H > 0 && W < 100000 && H < 100000) {
                WWindow* main = GetParentWindow() ? GetParentWindow() : MainForm;
                WRect m = main ? main->GetRectangle() : WRect{};
                WRect screen = wlib::GetScreenSize();
                // X and Y are offsets from the main window's corner, as SaveSettings wrote them,
                // so the browser follows the main window. The screen size limits the result.
                StoredPlace = {FSysClampEdge(m.x, X, screen.w), FSysClampEdge(m.y, Y, screen.h), int(W), int(H)};
                PlacePending = true;
                Move(StoredPlace.x, StoredPlace.y, StoredPlace.w, StoredPlace.h);
            }
        }
    }
    if (!HostDir.str().empty() && HostDir.str().back() != '/') HostDir += "/";
    // A folder that was removed or is no longer reachable since the last run falls back to the
    // start folder.
    if (!IsFolder(HostDir)) HostDir = StartFolder;
}

// Needs the live window, because place and size are read from it; CloseBrowser therefore calls it
// before ending the dialog. With the main window at x 200 and the browser at x 260, X is stored as
// 60.
void V560FSys::SaveSettings()
{
    auto ini = IniOpen();
    if (!ini) return;
    const char* S = "V560FSYS";
    ini->SetString(S, "V560Dir", V560Dir);
    ini->SetString(S, "HostDir", HostDir);
    WWindow* main = GetParentWindow() ? GetParentWindow() : MainForm;
    WRect m = main ? main->GetRectangle() : WRect{};
    WRect r = GetRectangle();
    ini->SetInt(S, "X", r.x - m.x);
    ini->SetInt(S, "Y", r.y - m.y);
    ini->SetInt(S, "W", r.w);
    ini->SetInt(S, "H", r.h);
    ini->Write();
}

// ---- the host side

void V560FSys::SetHostDir(const WString& folder)
{
    // The folder must end in '/'. Calling it with the current HostDir serves as the host side's
    // refresh. The sort is forced because the refilled rows stand in directory order although key
    // and direction have not changed.
    HostDir = folder;
    lv_HostDir->SetText(FSysShortHostDir(HostDir));
    FillHost();
    SortHost(FSysHostSort().Key, FSysHostSort().Direction[FSysHostSort().Key], true);
}

void V560FSys::FillHost()
{
    lv_HostFiles->DeleteAll();
    ResetIcons(lv_HostFiles, HostSmallIcons, HostLargeIcons);
    HostRows.clear();
    // With an error code the iterator does not throw: a folder that cannot be read gives an empty
    // list, and an error on the way ends the loop with the rows found so far.
    std::error_code ec;
    std::filesystem::directory_iterator it(HostDir.str(), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Dot-names (and with them the folder's own entries) are not listed.
        if (name.empty() || name[0] == '.') continue;
        std::string path = HostDir.str() + name;
        struct stat st{};
        // stat follows a symbolic link to its target; if that fails, lstat still describes the
        // link itself, so a dangling link stays listed.
        if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) continue;
        HostRow r;
        r.Record.Name = WString(name);
        r.Record.Folder = S_ISDIR(st.st_mode);
        // Only the low 32 bits are kept: a file of 4294967306 bytes is recorded as 10.
        r.Record.Size = uint32_t(uint64_t(st.st_size) & 0xFFFFFFFFu);
        r.Record.Modified = st.st_mtim;
        r.Record.Created = CreationTime(path.c_str(), st);
        HostRows.push_back(std::move(r));
    }
    unsigned long files = 0, bytes = 0;
    for (size_t i = 0; i < HostRows.size(); ++i) {
        const FSysHostRecord& r = HostRows[i].Record;
        // The desktop's picture of the file or folder itself.
        WString path = HostDir + r.Name;
        // Both image lists receive the same files in the same order, starting empty, so the one
        // index returned here fits the small and the large picture.
        int image = HostSmallIcons->AddFileIcon(path);
        HostLargeIcons->AddFileIcon(path);
        // The item data holds the index into HostRows, through which HostRowAt finds the record
        // after the rows have been sorted.
        int row = lv_HostFiles->AddItem({r.Name, r.Folder ? WString() : FSysSizeText(r.Size),
                                         FSysHostTimeText(r.Modified), FSysHostTimeText(r.Created)},
                                        intptr_t(i));
        lv_HostFiles->SetItemImage(row, image);
        if (!r.Folder) ++files;
        bytes = uint32_t(bytes + r.Size);
    }
    Status[0]->SetText(FormatStr("%lu files, %lu bytes used", files, bytes));
    GrowColumns(lv_HostFiles);
}

// Maps a visible row to its record through the item data, since the row number changes with
// sorting. The pointer is valid until the next FillHost or CloseWithCode; a row out of range gives
// null.
const V560FSys::HostRow* V560FSys::HostRowAt(int row) const
{
    if (row < 0 || row >= lv_HostFiles->GetCount()) return nullptr;
    size_t i = size_t(lv_HostFiles->GetItemData(row));
    return i < HostRows.size() ? &HostRows[i] : nullptr;
}

void V560FSys::SortHost(int key, int direction, bool force)
{
    // When Take declines, the rows stay as they are; force is for lists that have just been
    // refilled.
    if (!FSysHostSort().Take(key, direction, force)) return;
    lv_HostFiles->Sort([this, key, direction](int a, int b) {
        const HostRow* ra = HostRowAt(a);
        const HostRow* rb = HostRowAt(b);
        // The direction turns the comparison round: with a result of 1 and direction -1 the
        // product is -1, so the greater record comes first. Equal records give 0 and count as less
        // in neither order, as a sort predicate requires.
        return ra && rb && FSysCompareHost(ra->Record, rb->Record, key) * direction < 0;
    });
}

void V560FSys::HostUp()
{
    std::string s = HostDir.str();
    // The final '/' goes first so that the search finds the one before it: "/home/u/" becomes
    // "/home/u" and then "/home/". The root keeps its only character, yields "/" again and is left
    // alone by the comparison below.
    if (s.size() > 1) s.pop_back();
    size_t slash = s.find_last_of('/');
    if (slash == std::string::npos) return;
    WString up(s.substr(0, slash + 1));
    if (!up.IsEmpty() && up != HostDir) SetHostDir(up);
}

void V560FSys::HostBrowse()
{
    WFolderDialog dlg;
    dlg.InitialPath = HostDir;
    if (!dlg.Run(this)) return;
    WString f = dlg.GetPath();
    // The final '/' is added before the comparison, so choosing the current folder again is
    // recognized and causes no reload.
    if (!f.str().empty() && f.str().back() != '/') f += "/";
    if (!f.IsEmpty() && f != HostDir) SetHostDir(f);
}

bool V560FSys::SetView(WListView* list, int id)
{
    // The result tells the popup handlers whether the id was a view command and is dealt with.
    // CmdList, 10003, gives index 2 and so mode 3.
    if (id < CmdLarge || id > CmdDetails) return false;
    list->SetViewMode(ViewModes[id - CmdLarge]);
    list->Arrange();
    return true;
}

void V560FSys::ResetIcons(WListView* list, std::unique_ptr<WImageList>& small, std::unique_ptr<WImageList>& large)
{
    auto s = std::make_unique<WImageList>(16);
    auto l = std::make_unique<WImageList>(32);
    // The control receives plain pointers and does not own the lists. It is switched to the new
    // ones before the assignments below destroy the old ones, so it never refers to a freed list.
    list->SetImageList(s.get(), true);
    list->SetImageList(l.get(), false);
    small = std::move(s);
    large = std::move(l);
}

void V560FSys::OnHostPopup(int id)
{
    // View commands are handled first; for an arrange command the direction last used for that key
    // is applied again.
    if (SetView(lv_HostFiles, id)) return;
    if (id == CmdRefresh) SetHostDir(HostDir);
    else if (id >= CmdArrangeFirst && id < CmdArrangeFirst + 5) {
        int key = HostArrangeKeys[id - CmdArrangeFirst];
        SortHost(key, FSysHostSort().Direction[key], false);
    }
}

// ---- the controller side

int V560FSys::Refresh()
{
    // Ends the life of every pointer obtained from EntryAt, so callers must be done with them or
    // hold a copy.
    Entries.clear();
    int code = LinkDirectory(this, FileSystem, &Entries, 2);
    // The file system figures must be there before SetV560Dir, because FillV560 puts them into the
    // status text. A failure in either call ends the dialog, and the code is returned so that
    // OnCreate can stop.
    if (code == 0) code = LinkFileSysInfo(this, FileSystem, FsInfo, 2);
    if (code == 0) SetV560Dir(V560Dir);
    else CloseWithCode(code);
    return code;
}

void V560FSys::SetV560Dir(const WString& folder)
{
    V560Dir = folder;
    // An empty folder occurs with "sys:"; the label then shows the file system's name instead of
    // nothing.
    lv_V560Dir->SetText(V560Dir.IsEmpty() ? FileSystem : V560Dir);
    FillV560();
    SortV560(FSysV560Sort().Key, FSysV560Sort().Direction[FSysV560Sort().Key], true);
}

void V560FSys::FillV560()
{
    lv_V560Files->DeleteAll();
    ResetIcons(lv_V560Files, V560SmallIcons, V560LargeIcons);
    ListedBytes = 0;
    const std::string& prefix = V560Dir.str();
    unsigned long rows = 0;
    for (size_t i = 0; i < Entries.size(); ++i) {
        const V560DirEntry& e = *Entries[i];
        // Folders are only name prefixes: with "/dat/" chosen, "/dat/sub/x" is listed as "sub/x"
        // and "/www/x" is skipped. A name shorter than the prefix never matches.
        if (e.Name.str().compare(0, prefix.size(), prefix) != 0) continue;
        ListedBytes += e.Size;
        // Controller files have the picture of their file type.
        WString pattern = TypePattern(e.Name);
        int image = V560SmallIcons->AddFileIcon(pattern);
        V560LargeIcons->AddFileIcon(pattern);
        int row = lv_V560Files->AddItem({WString(e.Name.str().substr(prefix.size())),
                                         (e.Attributes & 1u) ? "RAM" : "ROM", FSysSizeText(e.Size),
                                         FSysV560TimeText(e.Time1), FSysV560TimeText(e.Time2)},
                                        intptr_t(i));
        lv_V560Files->SetItemImage(row, image);
        ++rows;
    }
    // The free space is the difference of two values from LinkFileSysInfo, taken as 32 bits:
    // 1000000 and 250000 give 750000.
    Status[2]->SetText(FormatStr("%lu files, %lu bytes used  / %lu bytes avail.", rows, (unsigned long)ListedBytes,
                                 (unsigned long)uint32_t(FsInfo[1] - FsInfo[2])));
    GrowColumns(lv_V560Files);
}

// Finds the entry through the item data, as HostRowAt does for the host side. The pointer lasts
// until the next Refresh; null means that the row does not exist.
const V560DirEntry* V560FSys::EntryAt(int row) const
{
    if (row < 0 || row >= lv_V560Files->GetCount()) return nullptr;
    size_t i = size_t(lv_V560Files->GetItemData(row));
    return i < Entries.size() ? Entries[i].get() : nullptr;
}

FSysV560Record V560FSys::RecordOf(const V560DirEntry& e)
{
    return FSysV560Record{e.Name, e.Size, e.Time1, e.Time2, e.Attributes};
}

void V560FSys::SortV560(int key, int direction, bool force)
{
    // Shares the rules of SortHost: Take may decline, and the sign of direction chooses the order.
    if (!FSysV560Sort().Take(key, direction, force)) return;
    lv_V560Files->Sort([this, key, direction](int a, int b) {
        const V560DirEntry* ea = EntryAt(a);
        const V560DirEntry* eb = EntryAt(b);
        return ea && eb && FSysCompareV560(RecordOf(*ea), RecordOf(*eb), key) * direction < 0;
    });
}

void V560FSys::ShowFolderList(bool show)
{
    lv_V560DirSel->Show(show);
    if (show) {
        lv_V560DirSel->BringToTop();
        lv_V560DirSel->SetFocus();
    }
}

void V560FSys::ChooseV560Folder()
{
    int i = lv_V560DirSel->GetSelected();
    // With "sys:" the only item is the file system's name, which no entry has as its prefix, so
    // choosing it just closes the list.
    if (i >= 0 && FileSystem != "sys:") {
        WString f = lv_V560DirSel->GetItemText(i);
        if (f != V560Dir) SetV560Dir(f);
    }
    ShowFolderList(false);
}

void V560FSys::OnV560Popup(int id)
{
    if (SetView(lv_V560Files, id)) return;
    if (id == CmdRefresh) {
        Refresh();
    } else if (id >= CmdArrangeFirst && id < CmdArrangeFirst + 6) {
        int key = id - CmdArrangeFirst;
        SortV560(key, FSysV560Sort().Direction[key], false);
    } else if (id == CmdEdit) {
        WVector<int> sel = lv_V560Files->GetSelected();
        TERM_CHECK_AS(!sel.empty(), "ItemIdx >= 0", __FILE__, __LINE__);
        if (const V560DirEntry* e = EntryAt(sel[0])) {
            V560DirEntry copy = *e;
            EditV560File(copy);
        }
        SetFocus();
    } else if (id == CmdRename) {
        WVector<int> sel = lv_V560Files->GetSelected();
        // Only opens the label for typing; the rename itself happens when the label edit ends.
        if (!sel.empty()) lv_V560Files->EditLabel(sel[0]);
    } else if (id == CmdDelete) {
        DeleteSelected();
    }
}

// ---- transfers and file operations

int V560FSys::AskReplace(const WString& name, uint32_t oldSize, const WString& oldTime, uint32_t newSize,
                         const WString& newTime)
{
    DlgReplaceFile dlg(name, oldSize, oldTime, newSize, newTime);
    // If the question cannot be shown, the answer counts as Cancel, so no file is replaced without
    // consent.
    if (!dlg.Create(this)) return DlgReplaceFile::Cancel;
    // The browser is the active window again, with its focus where it was.
    SetForeground();
    int r = dlg.GetResult();
    TERM_CHECK_AS(r >= 0 && r <= 3, "Invalid return value from DlgReplaceFile", __FILE__, __LINE__);
    return r;
}

void V560FSys::CopyToV560()
{
    // The list is completed before the transfer starts, so Cancel at any file, or a folder among
    // the selected rows, means that nothing is copied. No leaves out one file, and Yes to all
    // stops further questions.
    FileTransList list;
    bool all = false;
    for (int row : lv_HostFiles->GetSelected()) {
        const HostRow* r = HostRowAt(row);
        if (!r) continue;
        if (r->Record.Folder) {
            ShowInfo(this, "Directories cannot be copied");
            return;
        }
        if (!all) {
            // The listing is searched by full name, folder included, so a file of the same name in
            // another controller folder does not raise the question.
            int at = Entries.FindByName(V560Dir + r->Record.Name);
            if (at >= 0) {
                const V560DirEntry& e = *Entries[size_t(at)];
                int answer = AskReplace(e.Name, e.Size, FSysV560TimeText(e.Time1), r->Record.Size,
                                        FSysHostTimeText(r->Record.Modified));
                if (answer == DlgReplaceFile::Cancel) return;
                if (answer == DlgReplaceFile::No) continue;
                if (answer == DlgReplaceFile::YesToAll) all = true;
            }
        }
        list.Add(HostDir + r->Record.Name, FileSystem + V560Dir + r->Record.Name, int32_t(r->Record.Size));
    }
    if (list.empty()) return;
    int code = LinkWriteFiles(this, &list, 3);
    // Codes 8 and 12 keep the browser open like a success: Dirty is set and the listing is read
    // again to show what is now there. Other codes end the dialog.
    if (code == 0 || code == 8 || code == 12) {
        Dirty = true;
        Refresh();
    } else {
        CloseWithCode(code);
    }
}

void V560FSys::CopyToHost()
{
    FileTransList list;
    // Keeps pointers into Entries, which is sound only because nothing here calls Refresh before
    // SetHostFileTimes has used them.
    std::vector<std::pair<WString, const V560DirEntry*>> times;
    bool all = false;
    for (int row : lv_V560Files->GetSelected()) {
        const V560DirEntry* e = EntryAt(row);
        if (!e) continue;
        // A name from the controller becomes a file only inside the host folder.
        WString base = FSysBaseName(e->Name);
        WString why = FSysRefuseHostName(base);
        if (!why.IsEmpty()) {
            ShowInfo(this, why);
            return;
        }
        WString host = HostDir + base;
        struct stat st{};
        // lstat looks at the entry itself, so even a dangling link counts as existing and raises
        // the question. After Yes to all the test is skipped.
        if (!all && lstat(host.c_str(), &st) == 0) {
            // The size and time of the host row of that exact name; a file the
            // list does not show (a dot-name, another letter case) is read
            // from the file itself.
            uint32_t size = uint32_t(uint64_t(st.st_size) & 0xFFFFFFFFu);
            WString when = FSysHostTimeText(st.st_mtim);
            for (const HostRow& r : HostRows)
                if (r.Record.Name == base) {
                    size = r.Record.Size;
                    when = FSysHostTimeText(r.Record.Modified);
                }
            int answer = AskReplace(base, size, when, e->Size, FSysV560TimeText(e->Time1));
            if (answer == DlgReplaceFile::Cancel) return;
            if (answer == DlgReplaceFile::No) continue;
            if (answer == DlgReplaceFile::YesToAll) all = true;
        }
        list.Add(V560Path(e->Name), host, int32_t(e->Size));
        times.emplace_back(host, e);
    }
    if (list.empty()) return;
    // A failed read leaves the controller as it was, so the browser stays open, unlike after a
    // failed write.
    if (LinkReadFiles(this, &list, 3) != 0) return;
    // The times are set before the folder is read again, so the refreshed list already shows the
    // controller's times.
    SetHostFileTimes(times);
    SetHostDir(HostDir);
}

// The controller's modification time (the listing's first time) goes onto
// each file read. Linux keeps no settable creation time, so the
// controller's creation time is not carried over; the access time stays.
void V560FSys::SetHostFileTimes(const std::vector<std::pair<WString, const V560DirEntry*>>& files)
{
    for (const auto& [path, entry] : files) {
        // Never waits in the open: what stands there now may be no file at all.
        int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // A file that cannot be opened for writing, or a symbolic link, which O_NOFOLLOW refuses,
        // keeps its time; the others are still handled.
        if (fd < 0) continue;
        timespec t[2];
        t[0].tv_sec = 0;
        t[0].tv_nsec = UTIME_OMIT;
        t[1].tv_sec = time_t(entry->Time1);
        t[1].tv_nsec = 0;
        // Works on the open descriptor, so the time goes to the very file that was opened even if
        // the name is given to another meanwhile. The result is not examined: the copy itself has
        // already succeeded.
        futimens(fd, t);
        close(fd);
    }
}

void V560FSys::DeleteSelected()
{
    FileTransList list;
    for (int row : lv_V560Files->GetSelected())
        if (const V560DirEntry* e = EntryAt(row)) list.Add(V560Path(e->Name), WString(), 0);
    if (list.empty()) return;
    // Any code but 0 ends the dialog here; the codes 8 and 12 that CopyToV560 lets pass are not
    // excepted.
    int code = LinkDeleteFiles(this, &list, 3);
    if (code == 0) {
        Dirty = true;
        Refresh();
    } else {
        CloseWithCode(code);
    }
}

void V560FSys::RenameFile(const WString& oldName, const WString& newName)
{
    const std::string& folder = V560Dir.str();
    // Removes the current folder for the messages, so they name files as the list does:
    // "/dat/a.txt" appears as "a.txt". A name outside the folder is shown whole.
    auto shown = [&folder](const WString& n) {
        return n.str().compare(0, folder.size(), folder) == 0 ? WString(n.str().substr(folder.size())) : n;
    };
    if (Entries.FindByName(newName) >= 0) {
        WMessageBox::Message(this,
                             FormatStr("\"%s\" cannot be renamed to \"%s\"\r\nbecause this file already exists.\r\n\r\n"
                                       "Please choose another name.",
                                       shown(oldName).c_str(), shown(newName).c_str()),
                             "Error", WMB_OK | WMB_ICONERROR);
        return;
    }
    // The caller puts V560Dir before the typed text, so equality means that nothing was typed. For
    // "sys:" both are empty, and the test still holds.
    if (newName == V560Dir) {
        WMessageBox::Message(this, "Empty filenames are not allowed\r\n\r\nPlease choose another name.", "Error",
                             WMB_OK | WMB_ICONERROR);
        return;
    }
    int code = LinkMoveFile(this, V560Path(oldName), V560Path(newName), 3);
    if (code == 0) {
        Dirty = true;
        Refresh();
    } else {
        CloseWithCode(code);
    }
}

void V560FSys::EditV560File(const V560DirEntry& entry)
{
    // The steps are: read into a temporary copy, run the editor, compare the modification times,
    // ask, write back. The copy is removed on every way out except a failed write-back.
    WString base = FSysBaseName(entry.Name);
    WString why = FSysRefuseHostName(base);
    if (!why.IsEmpty()) {
        ShowInfo(this, why);
        return;
    }
    WString folder = TempFolder;
    if (!folder.str().empty() && folder.str().back() != '/') folder += "/";
    WString temp = folder + base;
    // The read may leave a partial file behind, so it is removed; the dialog itself stays open.
    if (LinkReadFile(this, temp, V560Path(entry.Name), 3) != 0) {
        unlink(temp.c_str());
        return;
    }
    // Taken after the read, which itself sets the file's time, and before the editor starts, so
    // that a difference comes from the editing.
    timespec before = ModifiedTime(temp);
    // Keeps other commands of the browser from starting while the editor has the file.
    DisableControls();
    if (Editor) Editor(temp);
    EnableControls();
    if (SameTime(before, ModifiedTime(temp))) {
        unlink(temp.c_str());
        return;
    }
    int answer = WMessageBox::Message(this,
                                      WString("The file '") + entry.Name + "' has been modified.\r\nSave changes?",
                                      "V560 File", WMB_YESNO | WMB_ICONQUESTION | WMB_TASKMODAL);
    if (answer != WIDYES) {
        unlink(temp.c_str());
        return;
    }
    // A failed write-back keeps the edited copy in the private temporary
    // folder, where it lives until the terminal ends.
    if (LinkWriteFile(this, temp, V560Path(entry.Name), 3) == 0) {
        Dirty = true;
        unlink(temp.c_str());
        Refresh();
    }
    SetFocus();
}

void V560FSys::FlushNow()
{
    int code = LinkFlush(this, FileSystem, 3);
    if (code != 0) {
        CloseWithCode(code);
        return;
    }
    // Cleared only after a successful flush, so CloseBrowser does not flush again unless something
    // changes afterwards.
    Dirty = false;
    Refresh();
}

void V560FSys::CloseBrowser()
{
    // The settings are saved first, while the window still has its place. The flush runs only for
    // unsaved changes and with FlushOnClose set; if it fails, the dialog still ends and its code
    // becomes the result.
    SaveSettings();
    int code = 0;
    if (Dirty && FlushOnClose) code = LinkFlush(this, FileSystem, 3);
    CloseWithCode(code);
}
