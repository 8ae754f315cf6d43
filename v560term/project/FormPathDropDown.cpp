/*
 * Lets the user edit a copy of a project's search paths and hands the result back when the panel
 * closes. OnCreate copies the paths into Entries; the button handlers change Entries, set Changed
 * and have Refill redraw the list. OK, Cancel and the loss of focus end in ClosePanel, which
 * stores the entries if Changed is still set, posts a notice to the owner and has the panel delete
 * itself. The owner gives that event to TakeClosed to learn whether to rescan. The project must
 * outlive the panel and the notice, since both hold a bare pointer to it.
 */
#include "v560term/project/FormPathDropDown.h"

#include "v560term/project/BBrowseFolder.h"
#include "v560term/project/ProjectSingle.h"
#include "wlib/WMessageBox.h"

namespace {
// The ids tie the table below to CreateControls: a row makes the control, and Attach finds it by
// the same id. A new control needs an entry in all three places.
enum : int {
    IdBar = 101, IdDelete, IdDeleteAll, IdBrowse, IdAdd, IdOK, IdText, IdList, IdFrame, IdCancel
};

// Positions are set in pixels when the panel opens; the table gives kinds,
// names and texts.
const WControlSpec FormPathDropDownControls[] = {
    {IdBar, WKind::Label, "dropDownBar", "Project Specific Paths", 0, 0, 100, 12, WCS_SUNKEN},
    {IdDelete, WKind::PushButton, "cb_delete", "Delete", 100, 0, 40, 12, WCS_TABSTOP},
    {IdDeleteAll, WKind::PushButton, "cb_delete_all", "Delete All", 140, 0, 40, 12, WCS_TABSTOP},
    {IdBrowse, WKind::PushButton, "cb_browse", "Browse", 180, 0, 40, 12, WCS_TABSTOP},
    {IdAdd, WKind::PushButton, "cb_set", "Add", 220, 0, 40, 12, WCS_TABSTOP | WCS_DISABLED},
    {IdOK, WKind::PushButton, "cb_OK", "OK", 260, 0, 40, 12, WCS_TABSTOP},
    {IdText, WKind::TextBox, "textb_1", "", 0, 13, 300, 12, WCS_TABSTOP},
    {IdList, WKind::ListBox, "lb_1", "", 0, 27, 300, 48, WCS_NOTIFY | WCS_TABSTOP},
    {IdFrame, WKind::GroupBox, "frame_1", "", 0, 12, 300, 66},
    // Escape cancels; the button has no place of its own in the row.
    {IdCancel, WKind::PushButton, "cb_cancel", "Cancel", 0, 0, 0, 0, WCS_CANCEL | WCS_HIDDEN},
};

WFormSpec FormPathDropDownSpec()
{
    WFormSpec s;
    s.resource = "ID_FORMPATHDROPDOWN";
    s.name = "FormPathDropDown";
    s.caption = "";
    s.font = "8.MS Sans Serif";
    s.w = 300;
    s.h = 78;
    // Sized by its owner's bar when it opens.
    s.style = WFS_POPUP | WFS_SIZING | WFS_HIDDEN;
    s.controls = FormPathDropDownControls;
    return s;
}

// What the panel hands its owner when it closes. The panel deletes itself
// and may be gone when the owner reads this.
class PathDropDownClosed : public WObject {
public:
    explicit PathDropDownClosed(ProjectSingle* p) : Project(p) {}
    ProjectSingle* Project;
};

// Pixels. The buttons take 5 * (60 + 1) = 305 at the right end of the bar, and the title gets the
// rest of the width.
constexpr int PanelHeight = 125;
constexpr int ButtonWidth = 60;
constexpr int ButtonCount = 5;
}  // namespace

__FormPathDropDown_Base::__FormPathDropDown_Base() : WPopupPanel(FormPathDropDownSpec()) {}

void __FormPathDropDown_Base::CreateControls()
{
    Attach(dropDownBar, IdBar);
    Attach(cb_delete, IdDelete);
    Attach(cb_delete_all, IdDeleteAll);
    Attach(cb_browse, IdBrowse);
    Attach(cb_set, IdAdd);
    Attach(cb_OK, IdOK);
    Attach(textb_1, IdText);
    Attach(lb_1, IdList);
    Attach(frame_1, IdFrame);
    Attach(cb_cancel, IdCancel);
}

// A null project is refused here because OnCreate and ClosePanel use Project unchecked. A panel
// whose window could not be made is deleted at once; after success it deletes itself, so the
// caller must not delete it or rely on the pointer once it has closed.
FormPathDropDown* FormPathDropDown::Open(WWindow* owner, ProjectSingle* project, const WRect& bar)
{
    if (!project) return nullptr;
    auto* panel = new FormPathDropDown(project, bar);
    if (!panel->Create(owner)) {
        delete panel;
        return nullptr;
    }
    return panel;
}

bool FormPathDropDown::TakeClosed(WUserEventData* d, bool& rescan)
{
    rescan = false;
    // Taking the object moves it out of the event, so the notice is freed on return. An event with
    // another payload or none gives false, with rescan already set to false.
    std::unique_ptr<PathDropDownClosed> closed = d ? d->TakeObject<PathDropDownClosed>() : nullptr;
    if (!closed) return false;
    ProjectSingle* project = closed->Project;
    if (project && project->GetPathsChanged()) {
        // Cleared on reading, so that one change leads to one rescan.
        project->SetPathsChanged(false);
        rescan = true;
    }
    return true;
}

FormPathDropDown::FormPathDropDown(ProjectSingle* project, const WRect& bar) : Project(project), Bar(bar)
{
    SetUserData(project);
}

void FormPathDropDown::BindEvents()
{
    CreateEvent.Bind(this, &FormPathDropDown::OnCreate);
    // Closed as a window without a choice (or with its owner): no notice,
    // and nobody else deletes it.
    DestroyEvent.Bind([this](WObject*, WEventData*) { DeleteLater(); return false; }, this);
    cb_delete->ClickEvent.Bind([this](WObject*, WEventData*) { OnDelete(); return true; }, this);
    cb_delete_all->ClickEvent.Bind([this](WObject*, WEventData*) { OnDeleteAll(); return true; }, this);
    cb_browse->ClickEvent.Bind([this](WObject*, WEventData*) { OnBrowse(); return true; }, this);
    cb_set->ClickEvent.Bind([this](WObject*, WEventData*) { OnAdd(); return true; }, this);
    cb_OK->ClickEvent.Bind([this](WObject*, WEventData*) { ClosePanel(); return true; }, this);
    // Shared by the hidden Cancel button and the window's cancel event. Clearing Changed first
    // makes ClosePanel drop the edited entries.
    auto cancel = [this](WObject*, WEventData*) {
        Changed = false;
        ClosePanel();
        return true;
    };
    cb_cancel->ClickEvent.Bind(cancel, this);
    CancelEvent.Bind(cancel, this);
    textb_1->ChangeEvent.Bind(
        [this](WObject*, WEventData*) {
            cb_set->Enable(!textb_1->GetText().IsEmpty());
            return false;
        },
        this);
    lb_1->SelectEvent.Bind(
        [this](WObject*, WEventData*) {
            // List rows and Entries have the same order, so the row is the index. The text is only
            // a copy: Add appends it as a new entry and leaves the selected one as it was.
            int i = lb_1->GetSelected();
            if (i >= 0 && i < int(Entries.size())) textb_1->SetText(Entries[size_t(i)]);
            return false;
        },
        this);
    DeactivateEvent.Bind([this](WObject*, WEventData*) { OnFocusLost(); return false; }, this);
    UserEvent.Bind(
        [this](WObject*, WUserEventData* d) {
            // An event without an object is the one OnFocusLost posts to this window.
            if (!d->Object) OnQuestion();
            return true;
        },
        this);
}

bool FormPathDropDown::OnCreate(WObject*, WEventData*)
{
    // The handle is kept instead of the pointer, because ClosePanel may run when the owner object
    // no longer exists.
    if (Owner) OwnerHandle = Owner->GetHandle();
    // 1: the list shows the project's search paths.
    Entries.clear();
    for (int i = 0; i < Project->GetPathCount(); ++i) Entries.push_back(Project->GetPath(i));
    Refill(-1);
    // 2: over the owner's bar, as wide as it; the top row as high as the bar.
    const int w = Bar.w, row = Bar.h;
    Move(Bar.x, Bar.y, w, PanelHeight);
    // With w = 600 and row = 20, buttonsLeft is 295: the first button starts at 296 and the last
    // covers 540 to 600. The text box then starts at 21, and the list at 43 with a height of 80.
    const int buttonsLeft = w - ButtonCount * (ButtonWidth + 1);
    dropDownBar->Move(0, 0, buttonsLeft, row);
    WCommandButton* buttons[ButtonCount] = {cb_delete, cb_delete_all, cb_browse, cb_set, cb_OK};
    for (int i = 0; i < ButtonCount; ++i)
        buttons[i]->Move(buttonsLeft + 1 + i * (ButtonWidth + 1), 1, ButtonWidth, row - 1);
    frame_1->Move(0, row, w, PanelHeight - row);
    textb_1->Move(0, row + 1, w, 20);
    lb_1->Move(0, row + 1 + 20 + 2, w, PanelHeight - 2 - (row + 1 + 20 + 2));
    cb_set->Enable(false);
    // 3: without a target the project has no folder to start from.
    if (Entries.empty()) {
        lb_1->Enable(false);
        // The text is set before the buttons are disabled: a change event for it would enable Add
        // again.
        textb_1->SetText("Select Target First!");
        textb_1->Enable(false);
        for (WCommandButton* b : {cb_delete, cb_delete_all, cb_browse, cb_set}) b->Enable(false);
    }
    // 4
    Show(true);
    return false;
}

// Rebuilds the whole list so that row numbers keep matching Entries. An index out of range, such
// as -1, selects nothing.
void FormPathDropDown::Refill(int select)
{
    lb_1->Clear();
    for (const WString& e : Entries) lb_1->AddItem(e);
    if (select >= 0 && select < int(Entries.size())) lb_1->SetSelected(select);
}

void FormPathDropDown::OnDelete()
{
    int i = lb_1->GetSelected();
    // Row 0 is the project folder and must stay; -1 means that nothing is selected. Both only
    // beep.
    if (i < 1 || i >= int(Entries.size())) {
        wlib::Beep(wlib::BeepKind::Error);
        return;
    }
    Entries.erase(Entries.begin() + i);
    Refill(-1);
    Changed = true;
}

void FormPathDropDown::OnDeleteAll()
{
    // Keeps entry 0, the project folder, and drops the rest.
    if (Entries.size() > 1) Entries.resize(1);
    Refill(-1);
    Changed = true;
}

void FormPathDropDown::OnBrowse()
{
    const int sel = lb_1->GetSelected();
    BBrowseFolder browser;
    browser.SetTitle("Choose a folder to add to the list of source folders.");
    if (sel >= 0 && sel < int(Entries.size())) BBrowseFolder::SetInitialFolder(Entries[size_t(sel)]);
    else if (!Entries.empty()) BBrowseFolder::SetInitialFolder(Entries[0]);
    // Set around the modal call, so that OnFocusLost does not take the browser's window for the
    // user leaving the panel.
    BrowserOpen = true;
    bool chosen = browser.Browse(this);
    BrowserOpen = false;
    if (!chosen) return;
    const WString folder = browser.GetFolder().GetPath();
    int at;
    // The project folder itself is not replaced: with A, B, C listed, a selected C gives way to
    // the new folder, a selected A gets it inserted behind it, and without a selection it goes to
    // the end.
    if (sel > 0 && sel < int(Entries.size())) {
        Entries[size_t(sel)] = folder;   // the chosen folder takes the selected entry's place
        at = sel;
    } else if (sel == 0) {
        Entries.insert(Entries.begin() + 1, folder);
        at = 1;
    } else {
        Entries.push_back(folder);
        at = int(Entries.size()) - 1;
    }
    Refill(at);
    Changed = true;
}

void FormPathDropDown::OnAdd()
{
    WString text = textb_1->GetText();
    if (text.IsEmpty()) return;
    // Typed folders are stored with a closing slash: "src" becomes "src/".
    if (text[text.GetLength() - 1] != '/') text += "/";
    Entries.push_back(text);
    Refill(-1);
    Changed = true;
}

void FormPathDropDown::OnFocusLost()
{
    // The panel's own browser and question take the focus without closing it.
    if (BrowserOpen || QuestionOpen || Closed) return;
    // Posted rather than asked directly, so that the question opens after the deactivation has
    // been handled.
    wlib::PostUserEvent(GetHandle(), 0);
}

void FormPathDropDown::OnQuestion()
{
    // The message box handles events while it is open, so a second posted event can arrive here;
    // Asking turns it away.
    if (Asking || Closed) return;
    Asking = true;
    if (Changed) {
        QuestionOpen = true;
        int answer = WMessageBox::Message(this,
                                          "You have changes that have not yet been applied.\r\n"
                                          "Would you like to apply these changes now?",
                                          "Project Path",
                                          WMB_YESNO | WMB_ICONQUESTION | WMB_DEFBUTTON2 | WMB_TASKMODAL);
        QuestionOpen = false;
        // Anything but Yes discards the edits, and ClosePanel reads the outcome from Changed.
        Changed = answer == WIDYES;
    }
    Asking = false;
    ClosePanel();
}

void FormPathDropDown::ClosePanel()
{
    if (Closed) return;
    // Set before the window is hidden, since hiding can deactivate it and lead back to
    // OnFocusLost, which then does nothing.
    Closed = true;
    Project->SetPathsChanged(Changed);
    if (Changed) Project->SetPaths(Entries);
    Show(false);
    if (OwnerHandle) wlib::PostUserEvent(OwnerHandle, std::make_unique<PathDropDownClosed>(Project));
    // The panel is its own: its owner may be gone before the notice arrives.
    DeleteLater();
}
