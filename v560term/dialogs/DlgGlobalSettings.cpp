/*
 * Runs a modal dialog whose nine tab pages all edit one Settings object. Create picks that object,
 * then OnCreateDialog builds the pages on it, makes room for them and selects the start tab. Each
 * page fills its controls from the settings as it is created, and StorePages moves the values back
 * when OK is pressed. Busy is the shared lock: while it is set, the handlers for buttons, tab
 * changes and closing refuse to act.
 */
#include "v560term/dialogs/DlgGlobalSettings.h"

#include <algorithm>

#include "v560term/base/help.h"
#include "v560term/dialogs/connpages.h"
#include "v560term/dialogs/settingspages.h"

int DlgGlobalSettings::StartPage = 0;

// ---- pages ------------------------------------------------------------------------------

SettingsPage::SettingsPage(const WFormSpec& spec) : WForm(spec)
{
    CreateEvent.Bind(this, &SettingsPage::OnCreateEvent);
}

bool SettingsPage::Create(WWindow* parent, Settings* settings)
{
    // Data must be set before WForm::Create, because the create handler binds controls to members
    // of the object it points to.
    Data = settings ? settings : &Own;
    ParentOfPage = parent;
    return WForm::Create(parent);
}

// The cast gives null for a null parent and for a parent of another class.
DlgGlobalSettings* SettingsPage::GetDialog() const { return dynamic_cast<DlgGlobalSettings*>(ParentOfPage); }

bool SettingsPage::OnCreateEvent(WObject*, WEventData*)
{
    // The order matters: TransferIn can fill only controls that are already bound, and
    // OnCreatePage runs last so that it finds them filled.
    BindData();
    Binder.TransferIn();
    OnCreatePage();
    return false;
}

// ---- the dialog -------------------------------------------------------------------------

namespace {
enum : int { IdOK = 101, IdCancel, IdHelp, IdTabs };

// The buttons are 54 wide and start 57 apart, which leaves gaps of 3. The tab control ends at 198,
// just above the button row at 200.
const WControlSpec DialogControls[] = {
    {IdOK, WKind::PushButton, "cb_OK", "OK", 119, 200, 54, 14, WCS_DEFAULT | WCS_TABSTOP},
    {IdCancel, WKind::PushButton, "cb_Cancel", "Cancel", 176, 200, 54, 14, WCS_CANCEL | WCS_TABSTOP},
    {IdHelp, WKind::PushButton, "cb_Help", "Help", 233, 200, 54, 14, WCS_TABSTOP},
    {IdTabs, WKind::TabControl, "tabctrl_1", "", 3, 3, 282, 195, WCS_TABSTOP},
};

WFormSpec DialogSpec()
{
    WFormSpec s;
    s.resource = "ID_DlgGlobalSettings";
    s.name = "DlgGlobalSettings";
    s.caption = "Global Settings";
    s.w = 289;
    s.h = 216;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_DIALOGFRAME;
    s.controls = DialogControls;
    return s;
}

struct TabRow {
    const char* Title;
    int Topic;
};
// Indexed by the Page enum, so the rows must stay in the enum's order; a swapped row would put the
// wrong title and help topic on a page.
const TabRow Tabs[DlgGlobalSettings::PageCount] = {
    {"Editor", 15}, {"Include", 16}, {"Compiler", 17}, {"Listing", 18}, {"Comm", 19},
    {"Link", 20},   {"Cal", 14},     {"Misc", 24},     {"Manual", 21},
};

// The default branch makes the page for PageManual, so a new enum value without its own case would
// get that page too.
std::unique_ptr<SettingsPage> MakePage(int index)
{
    switch (index) {
    case DlgGlobalSettings::PageEditor: return std::make_unique<DlgGlobalSettingsEditor>();
    case DlgGlobalSettings::PageInclude: return std::make_unique<DlgGlobalSettingsIncludePath>();
    case DlgGlobalSettings::PageCompiler: return std::make_unique<DlgGlobalSettingsCompiler>();
    case DlgGlobalSettings::PageListing: return std::make_unique<DlgGlobalSettingsListing>();
    case DlgGlobalSettings::PageComm: return std::make_unique<DlgGlobalSettingsComm>();
    case DlgGlobalSettings::PageLink: return std::make_unique<DlgGlobalSettingsLink>();
    case DlgGlobalSettings::PageCal: return std::make_unique<DlgGlobalSettingsCal>();
    case DlgGlobalSettings::PageMisc: return std::make_unique<DlgGlobalSettingsMisc>();
    default: return std::make_unique<DlgGlobalSettingsWWW>();
    }
}
}  // namespace

DlgGlobalSettings::DlgGlobalSettings() : WDialog(DialogSpec())
{
    CreateEvent.Bind(this, &DlgGlobalSettings::OnCreateDialog);
}

DlgGlobalSettings::~DlgGlobalSettings() = default;

int DlgGlobalSettings::HelpTopic(int index)
{
    return index >= 0 && index < PageCount ? Tabs[index].Topic : 14;
}

void DlgGlobalSettings::CreateControls()
{
    Attach(cb_OK, IdOK);
    Attach(cb_Cancel, IdCancel);
    Attach(cb_Help, IdHelp);
    Attach(tabctrl_1, IdTabs);
}

void DlgGlobalSettings::BindEvents()
{
    cb_OK->ClickEvent.Bind(this, &DlgGlobalSettings::OnOK);
    cb_Cancel->ClickEvent.Bind(this, &DlgGlobalSettings::OnCancel);
    cb_Help->ClickEvent.Bind(this, &DlgGlobalSettings::OnHelp);
    HelpEvent.Bind(this, &DlgGlobalSettings::OnHelp);
    CloseEvent.Bind(this, &DlgGlobalSettings::OnCloseQuery);
    tabctrl_1->SelectChangingEvent.Bind(this, &DlgGlobalSettings::OnTabChanging);
}

bool DlgGlobalSettings::Create(WWindow* parent, Settings* settings)
{
    // Both members are set before WDialog::Create, since OnCreateDialog hands Data to the pages.
    // Clearing Busy lets a dialog object be run again after a locked run.
    Data = settings ? settings : &Own;
    Busy = false;
    return WDialog::Create(parent);
}

bool DlgGlobalSettings::OnCreateDialog(WObject*, WEventData*)
{
    for (int i = 0; i < PageCount; ++i) {
        Pages[i] = MakePage(i);
        if (!Pages[i]->Create(this, Data)) return false;
        tabctrl_1->InsertItem(i, Tabs[i].Title);
    }
    // Runs after all tabs are inserted, because their number decides how many rows they take, and
    // before the pages are attached, so it measures the heights they were created with.
    GrowToHoldThePages();
    for (int i = 0; i < PageCount; ++i) tabctrl_1->Attach(i, Pages[i].get());
    // Leaving the first tab, which nothing refuses.
    tabctrl_1->SetSelected(StartPage);
    Pages[PageLink]->SetData(*Data);
    Pages[PageComm]->SetData(*Data);
    return false;
}

// The tabs wrap into as many rows as the font needs, and every row takes
// room from the page area: the dialog grows by what the tallest page would
// otherwise lose at its bottom, the buttons moving down with it.
void DlgGlobalSettings::GrowToHoldThePages()
{
    int tallest = 0;
    for (int i = 0; i < PageCount; ++i) tallest = std::max(tallest, Pages[i]->GetRectangle().h);
    // With a tallest page of 210 and a page area of 180, grow is 30: the tab control and the
    // dialog become 30 taller and the buttons move down 30. A result of zero or less changes
    // nothing, so the dialog never shrinks here.
    int grow = tallest - tabctrl_1->GetDisplayRect().h;
    if (grow <= 0) return;
    WRect t = tabctrl_1->GetRectangle();
    tabctrl_1->Move(t.x, t.y, t.w, t.h + grow);
    for (WWindow* b : {static_cast<WWindow*>(cb_OK), static_cast<WWindow*>(cb_Cancel), static_cast<WWindow*>(cb_Help)}) {
        WRect r = b->GetRectangle();
        b->Move(r.x, r.y + grow, r.w, r.h);
    }
    WRect o = GetRectangle();
    Move(o.x, o.y, o.w, o.h + grow);
}

// Gives -1 until CreateControls has attached the tab control.
int DlgGlobalSettings::GetPage() const { return tabctrl_1 ? tabctrl_1->GetSelected() : -1; }

SettingsPage* DlgGlobalSettings::GetPageForm(int index) const
{
    return index >= 0 && index < PageCount ? Pages[index].get() : nullptr;
}

bool DlgGlobalSettings::OnTabChanging(WObject*, WTabEventData* d)
{
    // Returning true refuses the change. Only the Comm and Link pages are checked on leaving, and
    // Validate has already shown its message when it fails.
    if (Busy) return true;
    if ((d->From == PageComm || d->From == PageLink) && Pages[d->From] && !Pages[d->From]->Validate()) return true;
    return false;
}

bool DlgGlobalSettings::StorePages()
{
    // Stored before the checks, so a refused OK also sets the tab for the next opening.
    StartPage = tabctrl_1->GetSelected();
    // Both pages are checked again because the selected one has not been left yet. The checks come
    // before the first transfer, so a refusal stops the store before any page writes its values
    // back.
    if (!Pages[PageComm]->Validate()) return false;
    if (!Pages[PageLink]->Validate()) return false;
    // Bound controls are written back first for every page; the listed pages then add through
    // GetData what they handle themselves, in this fixed order.
    for (auto& p : Pages) p->TransferOut();
    for (int i : {PageCompiler, PageInclude, PageLink, PageCal, PageMisc, PageComm}) Pages[i]->GetData(*Data);
    return true;
}

bool DlgGlobalSettings::OnOK(WObject*, WEventData*)
{
    if (Busy) return true;
    // When a page refuses, EndDialog is not called and the dialog stays open for correction.
    if (StorePages()) EndDialog(1);
    return true;
}

bool DlgGlobalSettings::OnCancel(WObject*, WEventData*)
{
    if (Busy) return true;
    EndDialog(0);
    return true;
}

bool DlgGlobalSettings::OnHelp(WObject*, WEventData*)
{
    if (Busy) return true;
    ShowContextHelp(HelpTopic(tabctrl_1->GetSelected()));
    return true;
}

// True refuses the close, so the window cannot go away while a page holds the lock.
bool DlgGlobalSettings::OnCloseQuery(WObject*, WEventData*) { return Busy; }

void DlgGlobalSettings::Lock()
{
    // The flag is needed besides the disabled controls, because closing the window and the help
    // event do not depend on a button. It is set first, so the handlers already refuse while the
    // controls are being disabled.
    Busy = true;
    tabctrl_1->Enable(false);
    cb_OK->Enable(false);
    cb_Cancel->Enable(false);
    cb_Help->Enable(false);
}

void DlgGlobalSettings::Unlock()
{
    tabctrl_1->Enable(true);
    cb_OK->Enable(true);
    cb_Cancel->Enable(true);
    cb_Help->Enable(true);
    // Cleared last, once the controls are back. Locks are not counted: one Unlock ends any number
    // of Lock calls.
    Busy = false;
}
