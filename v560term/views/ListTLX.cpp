/*
 * Shows the files of an executable in two views that share one area, a file list and a source
 * viewer, and moves through the call stack of a run-time error. Toolbar, menu and the Enter key
 * all lead to Command. Finding an address or picking a file first fills the temporary file Source,
 * then ShowSourceFile loads it into the viewer. The window saves nothing itself: it sets flags in
 * the caller's listtlxdata record and closes. UpdateState must follow each change of StackIndex or
 * AddressGiven to keep buttons and menu items in step.
 */
#include "v560term/views/ListTLX.h"

#include <climits>
#include <cstdlib>

#include "v560term/base/pictures.h"
#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/dialogs/dialogs.h"
#include "v560term/views/TabFormTLX2.h"

namespace {
// The numbers must match the Attach calls in CreateControls. FileList and jtb_1 have the same
// rectangle because only one of them is meant to be visible at a time.
const WControlSpec ListControls[] = {
    {105, WKind::GroupBox, "frame_1", "", 1, 16, 110, 16, WCS_ETCHED},
    {106, WKind::Label, "label_2", "Error Address:", 4, 20, 48, 9},
    {107, WKind::TextBox, "textb_ErrAddr", "", 54, 18, 54, 12, WCS_TABSTOP},
    {103, WKind::Label, "label_1", "", 1, 34, 250, 10},
    {104, WKind::RichText, "jtb_1", "", 1, 46, 255, 130, WCS_READONLY | WCS_TABSTOP, 0, 0, "9.Courier New"},
    {108, WKind::Label, "label_3", "status", 0, 0, 100, 9},
    {109, WKind::ListView, "FileList", "", 1, 46, 255, 130, WCS_TABSTOP},
};
// The position decides the button's id, counted from 100 with separators included: the fifth
// entry, Save Executable As, is ItemSaveExe = 104. Inserting or moving an entry means changing the
// Item constants and the toMenu table in BindEvents as well.
const WToolSpec ListTools[] = {
    {.tooltip = "Move Up Stack", .text = "Move Up Stack", .picture = ToolStackUp},
    {.tooltip = "Find Error", .text = "Find Error", .picture = ToolFind},
    {.tooltip = "Move Down Stack", .text = "Move Down Stack", .picture = ToolStackDown},
    {.flags = WTB_SEPARATOR},
    {.tooltip = "Save Executable As", .text = "Save Executable As", .picture = ToolSave},
    {.tooltip = "Unpack Sources", .text = "Unpack Sources", .picture = ToolUnpack},
    {.flags = WTB_SEPARATOR},
    {.tooltip = "File List", .text = "File List", .flags = WTB_CHECK, .picture = ToolFileList},
    {.tooltip = "Show File", .text = "Show File", .flags = WTB_CHECK, .picture = ToolShowFile},
};
const WMenuSpec ListMenu[] = {
    {WMenuRow::Popup, 0, "&File"},
    {WMenuRow::Item, ListTLX::MenuSaveExe, "Save &Executable As"},
    {WMenuRow::Item, ListTLX::MenuSaveSources, "&Save Sources"},
    {WMenuRow::Separator},
    {WMenuRow::Item, ListTLX::MenuClose, "&Close"},
    {WMenuRow::End},
    {WMenuRow::Popup, 0, "&Error"},
    {WMenuRow::Item, ListTLX::MenuFind, "&Find Error"},
    {WMenuRow::Item, ListTLX::MenuUp, "&Up Call Stack"},
    {WMenuRow::Item, ListTLX::MenuDown, "&Down Call Stack"},
    {WMenuRow::End},
    {WMenuRow::Popup, 0, "&View"},
    {WMenuRow::Item, ListTLX::MenuList, "&List View", WMF_CHECKED},
    {WMenuRow::Item, ListTLX::MenuFile, "&File View"},
    {WMenuRow::End},
    {WMenuRow::End},
};

WFormSpec ListSpec()
{
    WFormSpec s;
    s.resource = "ID_ListTLX";
    s.name = "ListTLX";
    s.caption = "V560 Controller Executable";
    s.font = "8.MS Sans Serif";
    s.w = 259;
    s.h = 199;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_SIZING | WFS_MINBOX | WFS_MAXBOX;
    s.menu = ListMenu;
    s.statusBar = true;
    s.toolbar = ListTools;
    s.controls = ListControls;
    return s;
}

// Text that does not start with a number gives 0. Values outside the range of int are held at its
// limits instead of wrapping: where long has 64 bits, "4294967296" becomes INT_MAX.
int ReadAddress(const WString& text)
{
    long v = std::strtol(text.c_str(), nullptr, 10);
    return int(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);
}
}  // namespace

__ListTLX_Base::__ListTLX_Base() : WDialog(ListSpec()) {}

void __ListTLX_Base::CreateControls()
{
    Attach(frame_1, 105);
    Attach(label_2, 106);
    Attach(textb_ErrAddr, 107);
    Attach(label_1, 103);
    Attach(jtb_1, 104);
    Attach(label_3, 108);
    Attach(FileList, 109);
}

ListTLX::ListTLX() = default;

ListTLX::~ListTLX()
{
    // The handlers capture this, so they are taken off the toolbar and the menu before the object
    // goes.
    if (GetToolBar()) GetToolBar()->ClickEvent.Unbind(this);
    if (GetMenu()) GetMenu()->ClickEvent.Unbind(this);
    // Still null if BindEvents never ran, which delete accepts.
    delete Source;
}

void ListTLX::BindEvents()
{
    // Comes first because the handlers and both views below dereference Source without a check.
    Source = new TempFile();
    if (WStatusBar* sb = GetStatusBar()) {
        sb->SetParts({200, -1});
        // The label starts at 5 and is 195 wide, so it ends exactly at the edge of the 200 wide
        // first part.
        sb->AddChild(label_3, 5, 3, 195, 14);
    }
    Data = static_cast<listtlxdata*>(GetUserData());
    // An empty rectangle means that no position was handed over; the window then keeps its own.
    if (Data && Data->WindowRect.w > 0 && Data->WindowRect.h > 0)
        Move(Data->WindowRect.x, Data->WindowRect.y, Data->WindowRect.w, Data->WindowRect.h);
    InitTlxFileColumns(*FileList, "Original Path");
    FileList->DoubleClickEvent.Bind(
        [this](WObject*, WListEventData* d) {
            if (d->Row < 0 || !Data) return true;
            if (TabFormTLX2::ShowFileByIndex(Data->File.GetPath(), int(FileList->GetItemData(d->Row)), *Source))
                ShowSourceFile(-1);
            return true;
        },
        this);
    if (WToolBar* tb = GetToolBar())
        tb->ClickEvent.Bind(
            [this](WObject*, WToolEventData* d) {
                // Indexed by button id minus 100; the zeros stand at the separators and are
                // ignored. Button 104 gives index 4, so MenuSaveExe.
                static const int toMenu[] = {MenuUp, MenuFind, MenuDown, 0, MenuSaveExe, MenuSaveSources, 0,
                                             MenuList, MenuFile};
                if (d->Id >= 100 && d->Id <= 108 && toMenu[d->Id - 100]) Command(toMenu[d->Id - 100]);
                return true;
            },
            this);
    if (WMenu* m = GetMenu())
        m->ClickEvent.Bind([this](WObject*, WMenuEventData* d) { Command(d->Id); return true; }, this);
    textb_ErrAddr->ChangeEvent.Bind(
        [this](WObject*, WEventData*) {
            // Any text counts as an address here, even one that is no number; ReadAddress then
            // settles its value.
            AddressGiven = !textb_ErrAddr->GetText().IsEmpty();
            UpdateState();
            return false;
        },
        this);
    textb_ErrAddr->KeyDownEvent.Bind(
        [this](WObject*, WKeyEventData* k) {
            if ((k->Key & 0xFF) != 13) return false;
            Command(MenuFind);
            return true;
        },
        this);
    ResizeEvent.Bind([this](WObject*, WEventData*) { Layout(); return false; }, this);

    WString title = "V560 Controller Executable";
    StackIndex = 0;
    RunTimeErrorInfo* err = Data ? Data->ErrorInfo : nullptr;
    AddressGiven = err != nullptr;
    if (err) {
        // The box starts with entry 0 of the stack, matching the StackIndex of 0 set above.
        // Without addresses it stays empty, though the title still names the error.
        if (err->ErrorAdrCount > 0 && err->ErrorAdr)
            textb_ErrAddr->SetText(FormatStr("%d", int(err->ErrorAdr[0])));
        WString text;
        err->GetErrorText(text);
        title += FormatStr(" - Runtime ErrorMsg %d - %s", int(err->ErrorCode), text.c_str());
        AddressGiven = true;
    }
    SetText(title);
    // The only place that sets SourcesIncluded, so it has to run before the status text and
    // UpdateState use it.
    int n = Data ? TabFormTLX2::FillFileList(Data->File.GetPath(), *FileList, SourcesIncluded) : 0;
    WString status;
    if (n < 1) {
        // The close is only posted: the rest of this method still runs, so it must cope with a
        // null Data and an empty list.
        PostClose();
    } else {
        // A count of at least 1 implies that Data is not null, which is why it is used below
        // without a check.
        status = FormatStr("%d files %s", n, SourcesIncluded ? "" : "(No sources included!)");
        WString leaf = FileList->GetItemText(0, 0);
        // The main source's name with ".tlx", as the name proposed for saving.
        WFilePath proposal(leaf);
        proposal.SetExtension(".tlx");
        Data->SaveExePath = proposal;
    }
    label_3->SetText(status);
    if (err) {
        WString message;
        if (!FindError(message)) ShowError(message);
    } else {
        ShowListView();
    }
    UpdateState();
    Layout();
}

// Stacks the address row, 25 high, and the view area below the toolbar. With a toolbar 30 high,
// the area starts at y = 57: the list fills it from there, while the viewer starts at 77 to leave
// room for the path label. The max calls keep sizes from going negative in a very small window.
void ListTLX::Layout()
{
    if (!FileList) return;
    WRect c = GetClientRectangle();
    int top = GetToolBar() ? GetToolBar()->GetHeight() : 0;
    int bottom = GetStatusBar() ? GetStatusBar()->GetHeight() : 0;
    WRect lr = label_2->GetRectangle(), br = textb_ErrAddr->GetRectangle();
    label_2->Move(5, top + 2 + (21 - lr.h) / 2, lr.w, lr.h);
    textb_ErrAddr->Move(5 + lr.w + 4, top + 2, br.w, 21);
    frame_1->Move(1, top, lr.w + br.w + 14, 25);
    int y = top + 27;
    label_1->Move(1, y, std::max(0, c.w - 2), 18);
    int h = std::max(0, c.h - bottom - y - 3);
    FileList->Move(1, y, std::max(0, c.w - 2), h);
    jtb_1->Move(1, y + 20, std::max(0, c.w - 2), std::max(0, h - 20));
}

void ListTLX::Command(int id)
{
    switch (id) {
    case MenuUp: MoveUpStack(); break;
    case MenuDown: MoveDownStack(); break;
    case MenuFind: {
        // Checked here as well as in UpdateState, because Enter in the address box gets here
        // without passing a button or menu item that could be disabled.
        if (!AddressGiven) break;
        WString message;
        if (!FindError(message)) ShowError(message);
        break;
    }
    case MenuSaveExe:
        if (Data) Data->SaveExecutable = true;
        PostClose();
        break;
    case MenuSaveSources:
        if (!SourcesIncluded) break;
        if (Data) Data->SaveSources = true;
        PostClose();
        break;
    case MenuClose: PostClose(); break;
    case MenuList: ShowListView(); break;
    case MenuFile: ShowSelectedFile(); break;
    default: break;
    }
}

void ListTLX::UpdateState()
{
    RunTimeErrorInfo* err = Data ? Data->ErrorInfo : nullptr;
    // With three addresses, up is possible at index 0 and 1 but not at 2; down is possible from
    // index 1 on.
    const bool up = err && StackIndex < err->ErrorAdrCount - 1;
    const bool down = StackIndex > 0;
    WToolBar* tb = GetToolBar();
    WMenu* m = GetMenu();
    auto set = [&](int button, int item, bool on) {
        if (tb) tb->Enable(button, on);
        if (m) m->Enable(item, on);
    };
    set(ItemFind, MenuFind, AddressGiven);
    set(ItemUp, MenuUp, up);
    set(ItemDown, MenuDown, down);
    set(ItemUnpack, MenuSaveSources, SourcesIncluded);
    set(ItemSaveExe, MenuSaveExe, true);
    if (m) m->Enable(MenuClose, true);
}

void ListTLX::ShowListView()
{
    jtb_1->Show(false);
    label_1->Show(false);
    FileList->Show(true);
    // Going back to the list gives up the extracted source, so Source must be filled again before
    // the next ShowSourceFile.
    Source->Clear();
    if (WMenu* m = GetMenu()) {
        m->Check(MenuList, true);
        m->Check(MenuFile, false);
    }
    if (WToolBar* tb = GetToolBar()) {
        tb->SetPushed(ItemList, true);
        tb->SetPushed(ItemShow, false);
    }
}

void ListTLX::ShowFileView()
{
    FileList->Show(false);
    label_1->Show(true);
    jtb_1->Show(true);
    if (WMenu* m = GetMenu()) {
        m->Check(MenuFile, true);
        m->Check(MenuList, false);
    }
    if (WToolBar* tb = GetToolBar()) {
        tb->SetPushed(ItemShow, true);
        tb->SetPushed(ItemList, false);
    }
}

void ListTLX::ShowSourceFile(int line)
{
    const WFilePath p = Source->GetPath();
    // A line of -1 marks none. The view changes only after a successful load, so after an error
    // the view that was showing remains.
    int r = jtb_1->LoadFile(p, line, 0);
    switch (r) {
    case 0:
        ShowFileView();
        label_1->SetText(p.GetPath());
        jtb_1->SetFocus();
        break;
    case 1: ShowError(FormatStr("Could not load file: %s!", p.GetFileName().c_str())); break;
    case 2: ShowError(FormatStr("File %s is too big!", p.GetFileName().c_str())); break;
    default: ShowError(FormatStr("Error loading \"%s\"", p.GetFileName().c_str())); break;
    }
}

// Returns whether the address was resolved to a source line, not whether the viewer could load the
// file; ShowSourceFile reports that itself. On failure the list is shown and the caller decides
// whether to display the message.
bool ListTLX::FindError(WString& message)
{
    int line = 0;
    int address = ReadAddress(textb_ErrAddr->GetText());
    bool ok = Data && TabFormTLX2::FindErrorLocation(Data->File.GetPath(), address, *Source, line, message);
    if (ok) ShowSourceFile(line);
    else ShowListView();
    return ok;
}

// Moves by step until an address resolves, skipping entries without a source location and dropping
// their messages. If the end is reached first, index and address go back to the start. With three
// entries, start 0 and step 1, failures at 1 and 2 make next 3, so 0 is restored; the list view
// opened by the failed searches stays.
void ListTLX::Walk(int step)
{
    RunTimeErrorInfo* err = Data ? Data->ErrorInfo : nullptr;
    if (!err || !err->ErrorAdr || err->ErrorAdrCount < 1) return;
    const int start = StackIndex;
    for (;;) {
        const int next = StackIndex + step;
        if (next < 0 || next > err->ErrorAdrCount - 1) {
            StackIndex = start;
            textb_ErrAddr->SetText(FormatStr("%d", int(err->ErrorAdr[start])));
            break;
        }
        StackIndex = next;
        textb_ErrAddr->SetText(FormatStr("%d", int(err->ErrorAdr[StackIndex])));
        WString message;
        if (FindError(message)) break;
    }
    UpdateState();
}

void ListTLX::MoveUpStack() { Walk(1); }
void ListTLX::MoveDownStack() { Walk(-1); }

void ListTLX::ShowSelectedFile()
{
    WVector<int> sel = FileList->GetSelected();
    // With nothing selected the viewer still opens, showing a notice in place of a source, and
    // Source is left untouched.
    if (sel.empty()) {
        ShowFileView();
        jtb_1->SetPlainText("  No File Selected! ");
        return;
    }
    if (Data && TabFormTLX2::ShowFileByIndex(Data->File.GetPath(), sel[0], *Source)) ShowSourceFile(-1);
    else ShowListView();
}
