/*
 * Lists the controllers that answer a discovery run and points the connections at the selected
 * one. StartDiscovery starts a worker that posts all rows at once and then one post per looked-up
 * name; OnResultEvent puts them into Rows and the list, which the worker itself never touches. A
 * generation number ties each post to its run, and Shared holds what the worker still needs if the
 * dialog goes first. Each list item carries its index into Rows, so sorting the list leaves Rows
 * in the worker's order.
 */
#include "v560term/sysdlg/dlgdiscover.h"

#include <algorithm>
#include <atomic>

#include "libcomm/socket/Socket.h"
#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/base/IniFile.h"
#include "v560term/base/settings.h"
#include "v560term/link/modmgr.h"
#include "v560term/main/FormTerm.h"
#include "wlib/WMessageBox.h"

namespace {
// ArrangeFirst is the id of "Name", the first of eight consecutive items in the "Arrange" submenu;
// the click handler relies on ids 10004 to 10011 without a gap.
enum { ItemConnect = 10000, ItemRemoteDisplay = 10001, ArrangeFirst = 10004 };
enum { EvRows = 1, EvName = 2 };

const WMenuSpec PopupSpec[] = {
    {WMenuRow::Item, ItemConnect, "Connect"},
    {WMenuRow::Item, ItemRemoteDisplay, "Remote Display"},
    {WMenuRow::Separator},
    {WMenuRow::Popup, 0, "Arrange"},
    {WMenuRow::Item, 10004, "Name"},
    {WMenuRow::Item, 10005, "IP-Address"},
    {WMenuRow::Item, 10006, "Time"},
    {WMenuRow::Item, 10007, "Serial number"},
    {WMenuRow::Item, 10008, "Next generation"},
    {WMenuRow::Item, 10009, "TLX Running"},
    {WMenuRow::Item, 10010, "Rem. Display"},
    {WMenuRow::Item, 10011, "OS-Version"},
    {WMenuRow::End},
    {WMenuRow::End},
};
// The column each "Arrange" item sorts by.
const int ArrangeColumn[] = {0, 1, 3, 4, 5, 6, 7, 10};

// Key names the stored width in the settings file. Fraction is the share of the list's client
// width used when none is stored; the shares add up to 1.54, so the default columns together are
// wider than the list.
struct Column { const char* Title; const char* Key; double Fraction; };
const Column Columns[RSortSize] = {
    {"Name", "WName", 0.23},           {"IP-Address", "WLanIP", 0.12},     {"Netmask", "WLanNetMask", 0.14},
    {"Time", "WTime", 0.15},           {"SN", "WSerial", 0.10},            {"Next Gen.", "WNG", 0.05},
    {"TLX Running", "WTLXRunning", 0.11}, {"Rem. display", "WRemDisplay", 0.11},
    {"Link connected", "WLinkConnected", 0.11}, {"Ram / Rom", "WRamRom", 0.12}, {"OS-Version", "WOSVersion", 0.30},
};

const WControlSpec Controls[] = {
    {102, WKind::ListView, "lv_Discover", "", 5, 5, 479, 184, WCS_TABSTOP | WCS_DISABLED, 0, 0, "10.MS Sans Serif"},
    {103, WKind::PushButton, "cb_OK", "OK", 5, 196, 50, 14, WCS_DEFAULT | WCS_TABSTOP},
    {104, WKind::PushButton, "cb_Discover", "Discover", 60, 196, 50, 14, WCS_TABSTOP},
    {106, WKind::Label, "label_1", "Running...", 194, 87, 100, 16, WCS_CENTER, 0, 0, "14.MS Sans Serif"},
    {107, WKind::Label, "label_2", "Controllers found:", 319, 199, 62, 8},
    {108, WKind::Label, "label_Found", "", 383, 199, 40, 8},
    {109, WKind::PushButton, "cb_Cancel", "Cancel", 434, 196, 50, 14, WCS_TABSTOP},
};

WFormSpec DiscoverSpec()
{
    WFormSpec s;
    s.resource = "ID_DlgDiscover";
    s.name = "DlgDiscover";
    s.caption = "Discover";
    s.w = 489;
    s.h = 215;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_SIZING;
    s.controls = Controls;
    return s;
}

// What the worker hands over: the rows of one run, or one looked-up name.
struct RowsPayload : WObject {
    // The run that produced the rows; compared with the dialog's Generation on arrival.
    unsigned Generation = 0;
    std::vector<DiscoverRow> Rows;
};
struct NamePayload : WObject {
    unsigned Generation = 0;
    // Position in the rows of the same run, not in the sorted list.
    size_t Index = 0;
    WString Name;
};

FormTerm* MainTerm() { return dynamic_cast<FormTerm*>(MainForm); }
}  // namespace

// Shared with the worker, which may end after the dialog.
struct DlgDiscover::Shared {
    // Set in OnCreate before the first worker starts, and the address of its posts.
    WWindowHandle Target = 0;
    // Atomic because the dialog sets it while the worker reads it between two lookups.
    std::atomic<bool> Abandoned{false};
};

DlgDiscover::DlgDiscover() : WDialog(DiscoverSpec()), State(std::make_shared<Shared>()) {}

// OnDestroy sets the flag too; here it also covers an object that goes away without that event.
DlgDiscover::~DlgDiscover() { State->Abandoned = true; }

bool DlgDiscover::Create(WWindow* owner)
{
    bool ok = WDialog::Create(owner);
    // The modal run is over when the base class returns, so this gives the focus back to the owner
    // after the dialog has ended.
    if (owner) owner->SetFocus();
    return ok;
}

void DlgDiscover::BindEvents()
{
    List = dynamic_cast<WListView*>(FindControl("lv_Discover"));
    Running = dynamic_cast<WLabel*>(FindControl("label_1"));
    Found = dynamic_cast<WLabel*>(FindControl("label_Found"));
    DiscoverButton = dynamic_cast<WCommandButton*>(FindControl("cb_Discover"));
    CreateEvent.Bind(this, &DlgDiscover::OnCreate);
    DestroyEvent.Bind(this, &DlgDiscover::OnDestroy);
    UserEvent.Bind(this, &DlgDiscover::OnResultEvent);
    // Closing ends the dialog like Cancel, without storing the position and the column widths.
    CloseEvent.Bind([this](WObject*, WEventData*) { EndDialog(0); return true; }, this);
    ResizeEvent.Bind([this](WObject*, WEventData*) {
        // FollowSize shifts the running label along with the lower right corner; while it is
        // visible, it is then centred again over the list's new size.
        FollowSize();
        if (Running && Running->GetVisible()) ShowRunning(true);
        return false;
    }, this);
    dynamic_cast<WCommandButton*>(FindControl("cb_OK"))->ClickEvent.Bind([this](WObject*, WEventData*) {
        ConnectSelected();
        // ConnectSelected returns early, without saving, when no single row is selected or the row
        // is refused. Saving here covers these cases.
        SaveWindowSettings();
        ClearList();
        EndDialog(0);
        return true;
    }, this);
    dynamic_cast<WCommandButton*>(FindControl("cb_Cancel"))->ClickEvent.Bind([this](WObject*, WEventData*) {
        EndDialog(0);
        return true;
    }, this);
    DiscoverButton->ClickEvent.Bind([this](WObject*, WEventData*) { StartDiscovery(); return true; }, this);
    List->ColumnClickEvent.Bind([this](WObject*, WListEventData* e) {
        // The sort state must change first, since ApplySort compares by it.
        Sort.ColumnClick(e->Column);
        ApplySort();
        return true;
    }, this);
    List->DoubleClickEvent.Bind([this](WObject*, WListEventData*) {
        // A double click with no row or several rows selected is taken but leaves the dialog open.
        if (List->GetSelected().size() != 1) return true;
        ConnectSelected();
        EndDialog(0);
        return true;
    }, this);
    Popup = std::make_unique<WPopupMenu>(PopupSpec);
    // The items are enabled anew each time the menu is about to open, because selection, rows and
    // settings may have changed since.
    Popup->InitPopupMenuEvent.Bind([this](WObject*, WMenuEventData*) { UpdatePopup(); return false; }, this);
    Popup->ClickEvent.Bind([this](WObject*, WMenuEventData* e) {
        if (e->Id == ItemConnect) {
            ConnectSelected();
            EndDialog(0);
        } else if (e->Id == ItemRemoteDisplay) {
            int i = Selected();
            // The main form checks the program and the address and starts it
            // with the address as one argument of its own.
            if (i >= 0 && MainFormHost) MainFormHost->StartRemoteDisplay(Rows[size_t(i)].IPText);
        } else if (e->Id >= ArrangeFirst && e->Id < ArrangeFirst + 8) {
            // Offsets and columns part after the second item, as the menu has no entry for the
            // netmask: id 10006 is offset 2 and sorts by column 3, id 10011 is offset 7 and sorts
            // by column 10.
            Sort.Arrange(ArrangeColumn[e->Id - ArrangeFirst]);
            ApplySort();
        }
        return true;
    }, this);
    List->RightButtonUpEvent.Bind([this](WObject*, WMouseEventData* e) {
        Popup->TrackAt(List, e->X, e->Y);
        return true;
    }, this);
}

bool DlgDiscover::OnCreate(WObject*, WEventData*)
{
    SetMinTrackSize(400, 200);
    // The client size and the places must be taken before LoadWindowSettings, whose Move can
    // change the size: FollowSize measures every later size against these.
    MadeClient = GetClientRectangle();
    for (const char* name : {"lv_Discover", "cb_OK", "cb_Discover", "label_1", "label_2", "label_Found", "cb_Cancel"})
        if (WWindow* w = FindControl(name)) MadePlaces.push_back({w, w->GetRectangle()});
    // Has to be known before StartDiscovery, since the worker posts to it.
    State->Target = GetHandle();
    LoadWindowSettings();
    // LoadWindowSettings has filled ColWidth by now.
    for (int c = 0; c < RSortSize; ++c) List->InsertColumn(Columns[c].Title, ColWidth[c]);
    FitColumns();
    StartDiscovery();
    return false;
}

bool DlgDiscover::OnDestroy(WObject*, WEventData*)
{
    // Stops the name lookups at the worker's next test; the worker keeps its own reference to
    // State.
    State->Abandoned = true;
    ClearList();
    return false;
}

void DlgDiscover::LoadWindowSettings()
{
    std::unique_ptr<IniFile> ini = IniOpen();
    // Without the settings file the dialog keeps its own rectangle and ColWidth its initial
    // values.
    if (!ini) return;
    const char* S = "DISCOVER";
    // A hand-edited section without all four values keeps the dialog's own rectangle.
    if (ini->HasKey(S, "X") && ini->HasKey(S, "Y") && ini->HasKey(S, "W") && ini->HasKey(S, "H")) {
        WRect main = MainForm ? MainForm->GetRectangle() : WRect{};
        WRect screen = wlib::GetScreenSize();
        // The position is stored relative to the main form, so the dialog follows it: a stored 50
        // with the form at 300 gives 350. With the form at 900 on a screen 1024 wide, 950 is held
        // at 824, which leaves 200 of it reachable.
        int x = ClampEdge(int(ini->GetInt(S, "X", 0)) + main.x, screen.w);
        int y = ClampEdge(int(ini->GetInt(S, "Y", 0)) + main.y, screen.h);
        Move(x, y, int(ini->GetInt(S, "W", 0)), int(ini->GetInt(S, "H", 0)));
    }
    // Measured after the Move above, so the default widths fit the restored size: a client width
    // of 500 gives "Name" 115.
    int w = List->GetClientWidth();
    for (int c = 0; c < RSortSize; ++c)
        ColWidth[c] = int(ini->GetInt(S, Columns[c].Key, long(w * Columns[c].Fraction)));
}

void DlgDiscover::SaveWindowSettings()
{
    std::unique_ptr<IniFile> ini = IniOpen();
    if (!ini) return;
    const char* S = "DISCOVER";
    WRect r = GetRectangle();
    WRect main = MainForm ? MainForm->GetRectangle() : WRect{};
    // Taken relative to the main form, the counterpart of the addition in LoadWindowSettings.
    ini->SetInt(S, "X", r.x - main.x);
    ini->SetInt(S, "Y", r.y - main.y);
    ini->SetInt(S, "W", r.w);
    ini->SetInt(S, "H", r.h);
    for (int c = 0; c < RSortSize; ++c) ini->SetInt(S, Columns[c].Key, List->GetColumnWidth(c));
    ini->Write();
}

void DlgDiscover::ClearList()
{
    // The items go before the rows, because their data are indices into Rows.
    if (List) List->DeleteAll();
    Rows.clear();
}

// The list grows with the dialog; "OK", "Cancel" and the running label keep
// their distance to the lower right corner, "Discover" and the count to the
// lower edge.
void DlgDiscover::FollowSize()
{
    // A resize before OnCreate has recorded the places has nothing to measure from.
    if (MadePlaces.empty()) return;
    WRect c = GetClientRectangle();
    // Both differences are against the size at creation, not the last resize, so repeated resizing
    // adds up no error. A client made 700 wide and now 760 gives dw 60: the list becomes 60 wider
    // and "Cancel" moves 60 to the right.
    int dw = c.w - MadeClient.w, dh = c.h - MadeClient.h;
    for (auto& [w, r] : MadePlaces) {
        const WString& name = w->GetName();
        if (w == List)
            w->Move(r.x, r.y, std::max(r.w + dw, 1), std::max(r.h + dh, 1));
        else if (name == "cb_OK" || name == "cb_Cancel" || name == "label_1")
            w->Move(r.x + dw, r.y + dh, r.w, r.h);
        else
            w->Move(r.x, r.y + dh, r.w, r.h);
    }
}

void DlgDiscover::ShowRunning(bool show)
{
    // Hidden in either case; when it is to be shown, it is moved while invisible and then shown in
    // its new place.
    Running->Show(false);
    if (!show) return;
    WRect list = List->GetRectangle();
    WRect label = Running->GetRectangle();
    // Centred across the list, with its top edge on the list's middle line: a list at 10, 400
    // wide, and a label 100 wide give x = 160.
    Running->Move(list.x + list.w / 2 - label.w / 2, list.y + list.h / 2, label.w, label.h);
    Running->Show(true);
}

// One run: the broadcast, then a post of the rows, then one post per name.
void DlgDiscover::StartDiscovery()
{
    // Runs of the discovery library must not overlap: a new one waits for
    // the last (which ends within its own time limit).
    Worker.Wait(-1);
    // List and button stay disabled until the rows of this run arrive.
    List->Enable(false);
    DiscoverButton->Enable(false);
    ClearList();
    Running->SetText("Running...");
    Found->SetText("");
    ShowRunning(true);
    // Posts of the run before may still be waiting; they carry the old number and are dropped by
    // OnResultEvent.
    unsigned gen = ++Generation;
    // The worker captures this reference and the number but no pointer to the dialog, which it may
    // outlive.
    std::shared_ptr<Shared> s = State;
    Worker.Create([s, gen](void*) -> unsigned long {
        DiscInfo** list = nullptr;
        uint32_t count = 0;
        DllDiscRun(&list, &count);
        auto rows = std::make_unique<RowsPayload>();
        rows->Generation = gen;
        // A run that returns no list still posts an empty payload, as only that post enables the
        // button again.
        for (uint32_t i = 0; i < count && list; ++i) rows->Rows.push_back(DiscoverRow::FromRecord(*list[i]));
        // The addresses are copied out before the post below gives the rows away. The lookups need
        // them, and their order supplies each name's Index.
        std::vector<uint32_t> addresses;
        for (auto& r : rows->Rows) addresses.push_back(r.IPAddr);
        wlib::PostUserEvent(s->Target, std::move(rows), EvRows);
        // Tested before each lookup, so once the dialog has gone no further lookup begins; one
        // already running is completed.
        for (size_t i = 0; i < addresses.size() && !s->Abandoned; ++i) {
            std::string name = Socket::ReverseLookup(addresses[i]);
            // An address without a name posts nothing, and its row keeps the dotted address as its
            // name.
            if (name.empty()) continue;
            auto n = std::make_unique<NamePayload>();
            n->Generation = gen;
            n->Index = i;
            n->Name = WString(name.c_str());
            wlib::PostUserEvent(s->Target, std::move(n), EvName);
        }
        return 0;
    });
}

bool DlgDiscover::OnResultEvent(WObject*, WUserEventData* e)
{
    if (e->Param == EvRows) {
        auto p = e->TakeObject<RowsPayload>();
        // A former run's rows change nothing, not even the button, which belongs to the run now
        // under way.
        if (!p || p->Generation != Generation) return true;
        DiscoverButton->Enable(true);
        Found->SetText(FormatStr("%u", unsigned(p->Rows.size())));
        // The label is still visible from StartDiscovery and now carries this message; the list
        // stays disabled, but a new run can be started.
        if (p->Rows.empty()) {
            Running->SetText("No controllers found");
            return true;
        }
        // From here on Rows keeps the worker's order. Sorting moves only the list items, so the
        // Index of a name that comes later still finds its row.
        Rows = std::move(p->Rows);
        for (size_t i = 0; i < Rows.size(); ++i) List->AddItem(Rows[i].Columns(), intptr_t(i));
        FitColumns();
        ApplySort();
        ShowRunning(false);
        List->Enable(true);
    } else if (e->Param == EvName) {
        auto n = e->TakeObject<NamePayload>();
        // Rows is empty after ClearList, so a name that arrives after that ends here as well.
        if (!n || n->Generation != Generation || n->Index >= Rows.size()) return true;
        Rows[n->Index].HostName = n->Name;
        // The item may stand anywhere after sorting and is found by its data, not by its position.
        for (int r = 0; r < List->GetCount(); ++r)
            if (size_t(List->GetItemData(r)) == n->Index) List->SetItemText(r, 0, n->Name);
        // A new name can upset the order only when the list is sorted by name.
        if (Sort.SortType == 0) ApplySort();
    }
    return true;
}

// A column narrower than its title or one of its texts grows to show them
// whole (the default widths are fractions of the list, too small for the
// clock and the short titles); a column set to width 0 stays hidden.
void DlgDiscover::FitColumns()
{
    for (int c = 0; c < RSortSize; ++c) {
        // A width of 50 with a fit of 72 becomes 72, while 90 stays as the user left it.
        const int w = List->GetColumnWidth(c), fit = List->GetFitWidth(c);
        if (w > 0 && w < fit) List->SetColumnWidth(c, fit);
    }
}

void DlgDiscover::ApplySort()
{
    // The comparison gets list positions and reaches the rows through the item data. It answers
    // whether a comes before b, so equal rows give false both ways, as a strict ordering needs.
    List->Sort([this](int a, int b) {
        return Sort.Compare(Rows[size_t(List->GetItemData(a))], Rows[size_t(List->GetItemData(b))]) < 0;
    });
}

int DlgDiscover::Selected() const
{
    WVector<int> sel = List->GetSelected();
    // None or several selected both count as no selection, since every action here works on one
    // controller.
    if (sel.size() != 1) return -1;
    size_t i = size_t(List->GetItemData(sel[0]));
    // Checked against Rows, so that callers may index it with any result of 0 or more.
    return i < Rows.size() ? int(i) : -1;
}

void DlgDiscover::UpdatePopup()
{
    int i = Selected();
    // "unknown" allows a connection as well as "no"; only a link reported as connected rules it
    // out.
    bool connect = i >= 0 && Rows[size_t(i)].LinkState != "yes";
    // Needs an entry for the remote display in the settings and a controller that reports one.
    bool remote = i >= 0 && GlobalSettings && !GlobalSettings->GetRemoteDisplay().IsEmpty() &&
                  Rows[size_t(i)].RemDisplay == "yes";
    Popup->Enable(ItemConnect, connect);
    Popup->Enable(ItemRemoteDisplay, remote);
}

// Points the link (and the terminal connection) at the row's address: the
// name came from a reverse lookup and is only shown. A link already set up
// to the row, by its name or by its address, is our own and stays.
void DlgDiscover::ConnectSelected()
{
    int i = Selected();
    if (i < 0) return;
    // A copy, so that a name arriving while the message box is open cannot change the texts used
    // below.
    const DiscoverRow row = Rows[size_t(i)];
    FormTerm* form = MainTerm();
    Settings* s = GlobalSettings;
    // Both texts are compared because the stored host may be a name or an address; a link that is
    // not up, or not over the network, does not count.
    bool mine = form && s && form->IsLinkConnected() && s->LinkUseNet &&
                (s->LinkHost == row.HostName || s->LinkHost == row.IPText);
    if (!mine) {
        // Refused before either connection is touched. The row and the list stay as they are.
        if (row.LinkState == "yes") {
            WMessageBox::Message(MainForm, "\"" + row.HostName + "\" already connected", "Cannot connect",
                                 WMB_OK | WMB_ICONINFORMATION);
            return;
        }
        if (form) form->ConnectLinkToHost(row.IPText);
    }
    // Also reached when the link was already ours, so the terminal connection can follow an
    // existing link.
    if (form && s && s->DiscoverSetCommToLink) form->ConnectCommToHost(row.IPText);
    SaveWindowSettings();
    ClearList();
}
