/*
 * Implements seven tab pages of the global settings dialog, each laid out by a static control
 * table and wired up by the same few overrides. CreateControls ties member pointers to table ids
 * and must run first, since the binding and filling steps use those pointers. Plain fields go
 * through Binder straight to Data, mostly with a flag that marks their group as changed. Values
 * that depend on a Talix version, or need parsing, are loaded when the page is created and written
 * back in GetData. The include and compiler pages edit private copies per version, indexed by the
 * row in TalixVersions, so Settings keeps its old lists until GetData runs.
 */
#include "v560term/dialogs/settingspages.h"

#include <cctype>
#include <cstdlib>

#include "v560term/base/format.h"
#include "v560term/project/compiler.h"
#include "wlib/WMessageBox.h"
#include "wlib/WUpDown.h"

using namespace settingspages;

namespace {
// The seven pages share one size and style and differ only in names and controls. The control
// tables passed in are static arrays, so the span stays valid as long as the program runs.
WFormSpec PageSpec(const char* resource, const char* name, std::span<const WControlSpec> controls)
{
    WFormSpec s;
    s.resource = resource;
    s.name = name;
    s.caption = "";
    s.w = 277;
    s.h = 179;
    s.style = WFS_CHILD | WFS_HIDDEN;
    s.controls = controls;
    return s;
}

// A chosen folder or folder text always ends with the separator.
WString WithSeparator(const WString& folder)
{
    // The empty test comes first because size() - 1 would wrap around on an empty string.
    // "/opt/inc" becomes "/opt/inc/", "/opt/inc/" stays as it is, and an empty text becomes "/".
    if (folder.IsEmpty() || folder[folder.size() - 1] != '/') return folder + "/";
    return folder;
}

// A stored program path where it exists, else the fallback folder.
WString StartPath(const WFilePath& stored)
{
    // Existence is tested each time a dialog is about to open, so a program removed since it was
    // stored leads to the fallback folder instead of a dead path.
    return !stored.IsEmpty() && stored.Exists() ? stored.GetPath() : FallbackFolder();
}
}  // namespace

namespace settingspages {
// Finds the table row where both version and hardware match, or -1. The row number is also the
// index into the per-version arrays of Settings and of the pages, so the order of TalixVersions
// ties them all together.
int VersionRow(int version, int hw)
{
    for (int i = 0; i < TalixVersionCount; ++i)
        if (int(TalixVersions[i].Version) == version && int(TalixVersions[i].Hw) == hw) return i;
    return -1;
}

// Row of the version in use, or the row of version 6 with hardware 0 when that pair is not in the
// table. Callers index arrays with the result unchecked, so the table has to keep that default
// row.
int CurrentVersionRow()
{
    int row = VersionRow(int(GetTalixVersion()), int(GetTalixHw()));
    return row >= 0 ? row : VersionRow(6, 0);
}

// Gives the home folder with a closing separator. An unset or empty HOME gives "/", which
// WithSeparator leaves alone.
WString FallbackFolder()
{
    const char* home = std::getenv("HOME");
    return WithSeparator(home && *home ? WString(home) : WString("/"));
}

// Filters typed characters: the handler returns true to swallow one. Codes below 32 pass, so
// Backspace (8) keeps working; '5' (53) passes, 'a' (97) is swallowed.
void DigitsOnly(WTextBox* box)
{
    box->CharacterPressEvent.Bind(
        [](WObject*, WCharacterPressEventData* d) {
            int c = d->GetCharacter();
            return c >= 32 && !(c >= '0' && c <= '9');
        },
        box);
}
}  // namespace settingspages

// ---- Editor -----------------------------------------------------------------------------

namespace {
// The columns are id, kind, name, text, left, top, width, height and optional style. The ids must
// agree with the Attach calls in CreateControls, as in the tables of the other pages.
const WControlSpec EditorControls[] = {
    {101, WKind::GroupBox, "groupb_1", "Editor", 7, 7, 263, 62},
    {102, WKind::TextBox, "textb_Editor", "", 52, 22, 158, 12, WCS_TABSTOP},
    {103, WKind::PushButton, "cb_1", "Browse", 215, 21, 50, 14, WCS_TABSTOP},
    {104, WKind::Label, "label_1", "Location:", 14, 24, 36, 8},
    {105, WKind::Label, "label_3", "Argument:", 14, 44, 36, 8},
    {106, WKind::TextBox, "textb_EditorFormat", "", 52, 42, 158, 12, WCS_TABSTOP},
};
}  // namespace

DlgGlobalSettingsEditor::DlgGlobalSettingsEditor()
    : SettingsPage(PageSpec("ID_DlgGlobalSettingsEditor", "DlgGlobalSettingsEditor", EditorControls))
{
}
DlgGlobalSettingsEditor::~DlgGlobalSettingsEditor() = default;

void DlgGlobalSettingsEditor::CreateControls()
{
    Attach(groupb_1, 101);
    Attach(textb_Editor, 102);
    Attach(cb_1, 103);
    Attach(label_1, 104);
    Attach(label_3, 105);
    Attach(textb_EditorFormat, 106);
}

void DlgGlobalSettingsEditor::BindEvents() { cb_1->ClickEvent.Bind(this, &DlgGlobalSettingsEditor::OnBrowse); }

// Both boxes share one flag, so the path and its argument format count as a single group of
// changes.
void DlgGlobalSettingsEditor::BindData()
{
    Binder.Bind(textb_Editor, Data->Editor, &Data->EditorChanged);
    Binder.Bind(textb_EditorFormat, Data->EditFormat, &Data->EditorChanged);
}

// Cancelling leaves the box and Data untouched. After a choice the text is set first and
// TransferOut called second, because the new path has to be in the box before it can be
// transferred.
bool DlgGlobalSettingsEditor::OnBrowse(WObject*, WEventData*)
{
    WFileDialog dlg;
    dlg.Filters = {{"Executable Files (*)", "*"}, {"All Files (*)", "*"}};
    // The dialog starts from the editor held in Data, not from the text in the box.
    dlg.InitialPath = StartPath(Data->GetEditor());
    dlg.Title = "Select Editor";
    if (!dlg.Run(this)) return true;
    textb_Editor->SetText(dlg.GetPath());
    TransferOut();
    return true;
}

// ---- Manual -----------------------------------------------------------------------------

namespace {
const WControlSpec ManualControls[] = {
    {101, WKind::Label, "label_1", "Preferred language:", 14, 24, 70, 8},
    {102, WKind::ComboBox, "combo_Language", "", 88, 22, 90, 60, WCS_TABSTOP},
    {103, WKind::GroupBox, "groupb_2", "Online help", 7, 7, 263, 40},
};
}  // namespace

DlgGlobalSettingsWWW::DlgGlobalSettingsWWW()
    : SettingsPage(PageSpec("ID_DlgGlobalSettingsWWW", "DlgGlobalSettingsWWW", ManualControls))
{
}
DlgGlobalSettingsWWW::~DlgGlobalSettingsWWW() = default;

void DlgGlobalSettingsWWW::CreateControls()
{
    Attach(label_1, 101);
    Attach(combo_Language, 102);
    Attach(groupb_2, 103);
}

void DlgGlobalSettingsWWW::BindEvents()
{
    // The form's own list, which the create handler replaces.
    combo_Language->AddItem("German");
    combo_Language->AddItem("English");
}

// The null pointer means that this binding has no changed flag, unlike those of the other pages.
void DlgGlobalSettingsWWW::BindData() { Binder.BindIndex(combo_Language, Data->HelpLanguage, nullptr); }

// The list index is the stored language number, so the list must hold exactly the names from
// Settings, in their order. Without the Clear, the two items added in BindEvents would stay in
// front and language 0 would sit at index 2.
void DlgGlobalSettingsWWW::OnCreatePage()
{
    combo_Language->Clear();
    for (int i = 0; i < Settings::MaxLanguage; ++i) combo_Language->AddItem(Settings::GetLanguageName(i));
    int lang = Data->GetHelpLanguage();
    // A stored number outside the known languages selects nothing instead of a wrong entry.
    combo_Language->SetSelected(lang >= 0 && lang < Settings::MaxLanguage ? lang : -1);
}

// ---- Listing ----------------------------------------------------------------------------

namespace {
const WControlSpec ListingControls[] = {
    {101, WKind::CheckBox, "checkbox_ALdata", "Dump data segment in addition to code", 16, 22, 240, 10, WCS_TABSTOP},
    {102, WKind::CheckBox, "checkbox_ALsource", "Interlist assembly listing with source", 16, 36, 240, 10,
     WCS_TABSTOP},
    {103, WKind::CheckBox, "signalAddresses", "Dump signal handler addresses too", 16, 50, 240, 10, WCS_TABSTOP},
    {104, WKind::GroupBox, "groupb_1", "Assembler Listing Options", 7, 7, 263, 62},
};
}  // namespace

DlgGlobalSettingsListing::DlgGlobalSettingsListing()
    : SettingsPage(PageSpec("ID_DlgGlobalSettingsListing", "DlgGlobalSettingsListing", ListingControls))
{
}
DlgGlobalSettingsListing::~DlgGlobalSettingsListing() = default;

void DlgGlobalSettingsListing::CreateControls()
{
    Attach(checkbox_ALdata, 101);
    Attach(checkbox_ALsource, 102);
    Attach(signalAddresses, 103);
    Attach(groupb_1, 104);
}

// The bindings carry the whole state of this page, which is why it needs no filling or reading
// code of its own. The three boxes share one changed flag.
void DlgGlobalSettingsListing::BindData()
{
    Binder.Bind(checkbox_ALdata, Data->ListDumpData, &Data->ListingChanged);
    Binder.Bind(checkbox_ALsource, Data->ListInterlistSource, &Data->ListingChanged);
    Binder.Bind(signalAddresses, Data->ListDumpSignal, &Data->ListingChanged);
}

// ---- Cal --------------------------------------------------------------------------------

namespace {
const WControlSpec CalControls[] = {
    {101, WKind::GroupBox, "groupb_1", "Kalibrierung Analog In-Port", 7, 7, 263, 40},
    {102, WKind::Label, "label_1", "Anzahl Werte f\xC3\xBCr gleitenden Mittelwert", 14, 24, 150, 8},
    {103, WKind::TextBox, "textb_count", "", 170, 22, 40, 12, WCS_TABSTOP},
};
}  // namespace

DlgGlobalSettingsCal::DlgGlobalSettingsCal()
    : SettingsPage(PageSpec("ID_DlgGlobalSettingsCal", "DlgGlobalSettingsCal", CalControls))
{
}
DlgGlobalSettingsCal::~DlgGlobalSettingsCal() = default;

void DlgGlobalSettingsCal::CreateControls()
{
    Attach(groupb_1, 101);
    Attach(label_1, 102);
    Attach(textb_count, 103);
}

// The up-down control attaches itself to textb_count, so the box must already exist. Its range of
// 1 to 50 is the same as the limits in ParseCount; change both together. With wrapping on, a step
// up from 50 leads to 1.
void DlgGlobalSettingsCal::BindEvents()
{
    updown_1 = std::make_unique<WUpDown>();
    updown_1->CreateOn(this, "updown_1", textb_count);
    updown_1->SetRange(1, 50);
    updown_1->SetWrap(true);
    // Only a starting value: OnCreatePage puts the stored length into the box.
    updown_1->SetPosition(10);
}

void DlgGlobalSettingsCal::OnCreatePage()
{
    // Printed as unsigned, a negative stored length shows as a huge number, which ParseCount then
    // brings down to 50.
    textb_count->SetText(FormatStr("%u", unsigned(Data->CalAinFilterLength)));
}

// Turns free text into a count from 1 to 50 and never fails. It skips leading white space, takes
// one optional sign and reads digits up to the first other character. " 12abc" gives 12, "99"
// gives 50, and both "" and "abc" give 1.
unsigned DlgGlobalSettingsCal::ParseCount(const WString& text)
{
    const std::string& t = text.str();
    size_t i = 0;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    bool negative = false;
    // The sign is consumed by the i++ inside the comparison, so the digit loop starts just behind
    // it.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    // Digits are no longer added once v reaches 1000000, so v stays at or below 9999999 and cannot
    // overflow, however long the input is.
    unsigned long long v = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
        if (v < 1000000) v = v * 10 + unsigned(t[i] - '0');   // far above the range: stays above it
    // Zero is tested before the sign, so "-0" gives 1 while "-3" gives 50.
    if (v == 0) return 1;
    if (negative || v > 50) return 50;   // a negative number, read as unsigned, is above the range
    return unsigned(v);
}

// The text is parsed only here, so whatever was typed, the stored length ends up within 1 to 50.
void DlgGlobalSettingsCal::GetData(Settings& s) { s.CalAinFilterLength = int(ParseCount(textb_count->GetText())); }

// ---- Misc -------------------------------------------------------------------------------

namespace {
const WControlSpec MiscControls[] = {
    {101, WKind::ComboBox, "combo_font", "", 14, 20, 110, 60, WCS_TABSTOP, 0, 300},
    {102, WKind::GroupBox, "groupb_1", "Communication Window Font", 7, 7, 263, 32},
    {103, WKind::TextBox, "textb_1", "", 160, 20, 30, 12, WCS_TABSTOP | WCS_CENTER | WCS_NUMBER},
    {104, WKind::Label, "label_1", "Size:", 136, 22, 22, 8},
    {105, WKind::GroupBox, "groupb_3", "Build Control Options", 7, 42, 263, 28},
    {106, WKind::CheckBox, "checkbox_1", "Copy Project Without Standard Include Paths ", 14, 54, 240, 10,
     WCS_TABSTOP},
    {107, WKind::GroupBox, "groupb_2", "Talix", 7, 73, 263, 30},
    {108, WKind::Label, "label_2", "Default Version", 14, 87, 60, 8},
    {109, WKind::ComboBox, "combo_version", "", 78, 85, 50, 80, WCS_TABSTOP},
    {110, WKind::GroupBox, "groupb_4", "Discover", 7, 106, 263, 28},
    {111, WKind::CheckBox, "checkbox_DiscoverCommLink", "Set Comm-Host to Link-Host when connecting link", 14, 118,
     240, 10, WCS_TABSTOP},
    {112, WKind::GroupBox, "groupb_5", "Remote Display", 7, 137, 263, 32},
    {113, WKind::Label, "label_3", "Location", 14, 152, 32, 8},
    {114, WKind::TextBox, "textb_RemDisplay", "", 48, 150, 162, 12, WCS_TABSTOP},
    {115, WKind::PushButton, "cb_RemDisplay", "Browse", 215, 149, 50, 14, WCS_TABSTOP},
};
}  // namespace

DlgGlobalSettingsMisc::DlgGlobalSettingsMisc()
    : SettingsPage(PageSpec("ID_DlgGlobalSettingsMisc", "DlgGlobalSettingsMisc", MiscControls))
{
}
DlgGlobalSettingsMisc::~DlgGlobalSettingsMisc() = default;

void DlgGlobalSettingsMisc::CreateControls()
{
    Attach(combo_font, 101);
    Attach(groupb_1, 102);
    Attach(textb_1, 103);
    Attach(label_1, 104);
    Attach(groupb_3, 105);
    Attach(checkbox_1, 106);
    Attach(groupb_2, 107);
    Attach(label_2, 108);
    Attach(combo_version, 109);
    Attach(groupb_4, 110);
    Attach(checkbox_DiscoverCommLink, 111);
    Attach(groupb_5, 112);
    Attach(label_3, 113);
    Attach(textb_RemDisplay, 114);
    Attach(cb_RemDisplay, 115);
}

void DlgGlobalSettingsMisc::BindEvents()
{
    DigitsOnly(textb_1);
    combo_version->SelectEvent.Bind(this, &DlgGlobalSettingsMisc::OnVersionSelect);
    cb_RemDisplay->ClickEvent.Bind(this, &DlgGlobalSettingsMisc::OnBrowse);
}

// The version list and the remote display box are missing here on purpose of their form: a version
// stands for two fields and the display is a path object. SetData and GetData move these two by
// hand.
void DlgGlobalSettingsMisc::BindData()
{
    Binder.BindIndex(combo_font, Data->MsgFont, &Data->MiscChanged);
    Binder.Bind(textb_1, Data->MsgFontSize, &Data->MiscChanged);
    Binder.Bind(checkbox_1, Data->SkipStdInc, &Data->MiscChanged);
    Binder.Bind(checkbox_DiscoverCommLink, Data->DiscoverSetCommToLink, &Data->MiscChanged);
}

// SetData fills the controls that have no binding. The font list is filled here, and its index is
// the stored font number, so the names must keep the order of Settings; a number out of range
// selects nothing.
void DlgGlobalSettingsMisc::OnCreatePage()
{
    SetData(*Data);
    combo_font->Clear();
    for (int i = 0; i < Settings::MaxFont; ++i) combo_font->AddItem(Settings::GetFontName(i));
    combo_font->SetSelected(Data->MsgFont >= 0 && Data->MsgFont < Settings::MaxFont ? Data->MsgFont : -1);
}

void DlgGlobalSettingsMisc::SetData(Settings& s)
{
    combo_version->Clear();
    // Each item carries its table row as item data, which GetData reads back, so the result does
    // not depend on the item's position in the list.
    for (int i = 0; i < TalixVersionCount; ++i) combo_version->AddItem(TalixVersions[i].Name, i);
    // If the stored pair of version and hardware is not in the table, nothing is selected, and
    // GetData then keeps the stored pair.
    int row = VersionRow(s.DefaultTalixVer, s.DefaultHW);
    // Searched from the first entry, so "7" finds "7" before "7-NG".
    combo_version->SetSelected(row >= 0 ? combo_version->FindPrefix(TalixVersions[row].Name) : -1);
    textb_RemDisplay->SetText(s.RemoteDisplay.GetPath());
}

// Sets the flag by hand because this list has no binding that could do it.
bool DlgGlobalSettingsMisc::OnVersionSelect(WObject*, WEventData*)
{
    Data->MiscChanged = true;
    return false;
}

// Splits the chosen row into its version and hardware numbers. With no valid selection both keep
// their old values, whereas the remote display path is written in every case.
void DlgGlobalSettingsMisc::GetData(Settings& s)
{
    int sel = combo_version->GetSelected();
    long row = sel >= 0 ? long(combo_version->GetItemData(sel)) : -1;
    if (row >= 0 && row < TalixVersionCount) {
        s.DefaultTalixVer = int(TalixVersions[row].Version);
        s.DefaultHW = int(TalixVersions[row].Hw);
    }
    s.RemoteDisplay = WFilePath(textb_RemDisplay->GetText());
}

// Only the box is filled; the path reaches Settings through GetData, so no TransferOut is needed
// as on the editor page.
bool DlgGlobalSettingsMisc::OnBrowse(WObject*, WEventData*)
{
    WFileDialog dlg;
    dlg.Filters = {{"Remote Display (executable files)", "*"}};
    dlg.InitialPath = StartPath(Data->GetRemoteDisplay());
    dlg.Title = "Select Remote Display";
    if (dlg.Run(this)) textb_RemDisplay->SetText(dlg.GetPath());
    return true;
}

// ---- Include ----------------------------------------------------------------------------

int DlgGlobalSettingsIncludePath::IncludeVersion = -1;

namespace {
const WControlSpec IncludeControls[] = {
    {101, WKind::ListBox, "lb_1", "", 7, 20, 200, 122, WCS_TABSTOP | WCS_NOTIFY},
    {102, WKind::Label, "label_2", "Include Folders List:", 7, 8, 80, 8},
    {103, WKind::PushButton, "cb_browse", "Browse", 215, 20, 55, 14, WCS_TABSTOP},
    {104, WKind::PushButton, "cb_delete", "Delete", 215, 38, 55, 14, WCS_TABSTOP},
    {105, WKind::TextBox, "textb_1", "", 7, 148, 200, 12, WCS_TABSTOP},
    {106, WKind::PushButton, "cb_set", "Set", 215, 147, 55, 14, WCS_TABSTOP | WCS_DISABLED},
    {107, WKind::PushButton, "cb_delete_all", "Delete All", 215, 56, 55, 14, WCS_TABSTOP},
    {108, WKind::PushButton, "btn_down", "Down", 215, 100, 55, 14, WCS_TABSTOP},
    {109, WKind::PushButton, "btn_up", "Up", 215, 82, 55, 14, WCS_TABSTOP},
    {110, WKind::ComboBox, "combo_version", "", 160, 5, 47, 80, WCS_TABSTOP},
    {111, WKind::Label, "Version", "Version", 130, 8, 28, 8},
};
}  // namespace

DlgGlobalSettingsIncludePath::DlgGlobalSettingsIncludePath()
    : SettingsPage(PageSpec("ID_DlgGlobalSettingsIncludePath", "DlgGlobalSettingsIncludePath", IncludeControls))
{
}
DlgGlobalSettingsIncludePath::~DlgGlobalSettingsIncludePath() = default;

void DlgGlobalSettingsIncludePath::CreateControls()
{
    Attach(lb_1, 101);
    Attach(label_2, 102);
    Attach(cb_browse, 103);
    Attach(cb_delete, 104);
    Attach(textb_1, 105);
    Attach(cb_set, 106);
    Attach(cb_delete_all, 107);
    Attach(btn_down, 108);
    Attach(btn_up, 109);
    Attach(combo_version, 110);
    Attach(Version, 111);
}

// The four list buttons pass the current selection to plain methods, which check the index
// themselves, since GetSelected gives -1 when no row is selected.
void DlgGlobalSettingsIncludePath::BindEvents()
{
    cb_set->Enable(false);   // until the edit box holds a folder
    combo_version->SelectEvent.Bind(this, &DlgGlobalSettingsIncludePath::OnVersionChanged);
    lb_1->SelectEvent.Bind(this, &DlgGlobalSettingsIncludePath::OnListSelect);
    textb_1->ChangeEvent.Bind(this, &DlgGlobalSettingsIncludePath::OnTextChanged);
    cb_set->ClickEvent.Bind(this, &DlgGlobalSettingsIncludePath::OnSet);
    cb_browse->ClickEvent.Bind(this, &DlgGlobalSettingsIncludePath::OnBrowse);
    cb_delete->ClickEvent.Bind([this](WObject*, WEventData*) { DeleteFolder(lb_1->GetSelected()); return true; },
                               this);
    cb_delete_all->ClickEvent.Bind([this](WObject*, WEventData*) { DeleteAll(); return true; }, this);
    btn_up->ClickEvent.Bind([this](WObject*, WEventData*) { MoveUp(lb_1->GetSelected()); return true; }, this);
    btn_down->ClickEvent.Bind([this](WObject*, WEventData*) { MoveDown(lb_1->GetSelected()); return true; }, this);
}

// LoadLists must come first: it makes IncludeVersion a valid row, and ShowList indexes Folders
// with it.
void DlgGlobalSettingsIncludePath::OnCreatePage()
{
    LoadLists();
    ShowList();
}

// Copies the folder lists of all versions into the page, where every edit stays until GetData.
void DlgGlobalSettingsIncludePath::LoadLists()
{
    // IncludeVersion is static, so the version last shown is kept when the page is created again.
    // Only the starting value -1, or a row outside the table, is replaced by the version in use.
    if (IncludeVersion < 0 || IncludeVersion >= TalixVersionCount) IncludeVersion = CurrentVersionRow();
    combo_version->Clear();
    for (int i = 0; i < TalixVersionCount; ++i) {
        combo_version->AddItem(TalixVersions[i].Name, i);
        Folders[i] = Data->IncludePath[i];
    }
    // Like on the Misc page, the prefix search finds the right entry only if a short name such as
    // "7" stands before longer ones that begin with it.
    combo_version->SetSelected(combo_version->FindPrefix(TalixVersions[IncludeVersion].Name));
}

// Rebuilds the list box from the lists of the shown version and leaves nothing selected. Callers
// that want a selection set it afterwards.
void DlgGlobalSettingsIncludePath::ShowList()
{
    // While Filling is set, OnListSelect ignores selection events, so rebuilding the list does not
    // overwrite the folder text being edited.
    Filling = true;
    lb_1->Clear();
    for (const WString& f : Folders[IncludeVersion]) lb_1->AddItem(f);
    lb_1->SetSelected(-1);
    Filling = false;
}

// Appends to the shown version only and selects the new last row. Duplicates are not filtered out.
void DlgGlobalSettingsIncludePath::AddFolder(const WString& folder)
{
    Folders[IncludeVersion].push_back(folder);
    ShowList();
    Filling = true;
    lb_1->SetSelected(lb_1->GetCount() - 1);
    Filling = false;
}

// An index of -1, meaning no selection, is ignored. The rebuilt list has no selection, so another
// press of Delete removes nothing until a row is picked.
void DlgGlobalSettingsIncludePath::DeleteFolder(int index)
{
    auto& list = Folders[IncludeVersion];
    if (index < 0 || index >= int(list.size())) return;
    list.erase(list.begin() + index);
    ShowList();
}

// Empties the list of the shown version; the other versions keep theirs.
void DlgGlobalSettingsIncludePath::DeleteAll()
{
    Folders[IncludeVersion].clear();
    ShowList();
}

// Swaps the entry with the one above and selects it in its new place, so repeated presses carry it
// upwards. With a, b, c and index 2 the list becomes a, c, b with row 1 selected. The first row
// and no selection are both caught by index <= 0.
void DlgGlobalSettingsIncludePath::MoveUp(int index)
{
    auto& list = Folders[IncludeVersion];
    if (index <= 0 || list.size() < 2 || index >= int(list.size())) return;
    std::swap(list[size_t(index)], list[size_t(index) - 1]);
    ShowList();
    Filling = true;
    lb_1->SetSelected(index - 1);
    Filling = false;
}

void DlgGlobalSettingsIncludePath::MoveDown(int index)
{
    auto& list = Folders[IncludeVersion];
    // The size is cast to int before the subtraction: for an empty list this gives -1, where an
    // unsigned size would wrap to a huge number and let the index through.
    if (index < 0 || index >= int(list.size()) - 1 || list.size() < 2) return;
    std::swap(list[size_t(index)], list[size_t(index) + 1]);
    ShowList();
    Filling = true;
    lb_1->SetSelected(index + 1);
    Filling = false;
}

// Nothing has to be saved before switching, because each edit goes into Folders at once. An
// invalid selection keeps the present version.
bool DlgGlobalSettingsIncludePath::OnVersionChanged(WObject*, WEventData*)
{
    int sel = combo_version->GetSelected();
    long row = sel >= 0 ? long(combo_version->GetItemData(sel)) : -1;
    if (row < 0 || row >= TalixVersionCount) return false;
    IncludeVersion = int(row);
    ShowList();
    return false;
}

// Copies the picked folder into the edit box, but only for a selection by the user; those made by
// the code run with Filling set.
bool DlgGlobalSettingsIncludePath::OnListSelect(WObject*, WEventData*)
{
    if (Filling) return false;
    int sel = lb_1->GetSelected();
    if (sel >= 0) textb_1->SetText(lb_1->GetItemText(sel));
    return false;
}

// Keeps Set disabled while the box is empty, since WithSeparator would turn an empty text into the
// root folder "/".
bool DlgGlobalSettingsIncludePath::OnTextChanged(WObject*, WEventData*)
{
    cb_set->Enable(!textb_1->GetText().IsEmpty());
    return false;
}

// Adds the text as a new entry even when a row is selected; the selected row is not replaced.
bool DlgGlobalSettingsIncludePath::OnSet(WObject*, WEventData*)
{
    AddFolder(WithSeparator(textb_1->GetText()));
    return true;
}

// The text in the box serves only as the starting folder. The chosen folder goes straight into the
// list without passing through the box.
bool DlgGlobalSettingsIncludePath::OnBrowse(WObject*, WEventData*)
{
    WFolderDialog dlg;
    dlg.Title = "Choose a folder to add to the list of source folders.";
    if (!textb_1->GetText().IsEmpty()) dlg.InitialPath = WithSeparator(textb_1->GetText());
    if (dlg.Run(this)) AddFolder(WithSeparator(dlg.GetPath()));
    return true;
}

// Writes the lists of all versions, not just the shown one, as the user may have edited several in
// turn.
void DlgGlobalSettingsIncludePath::GetData(Settings& s)
{
    for (int i = 0; i < TalixVersionCount; ++i) s.IncludePath[i] = Folders[i];
}

// ---- Compiler ---------------------------------------------------------------------------

int DlgGlobalSettingsCompiler::CompilerVersion = -1;

namespace {
const WControlSpec CompilerControls[] = {
    {101, WKind::GroupBox, "groupb_Compress", "Compiler Data Compression", 7, 100, 128, 72},
    {102, WKind::CheckBox, "checkbox_c1", "Code Segment", 14, 113, 110, 10, WCS_TABSTOP},
    {103, WKind::CheckBox, "checkbox_c2", "Data Segment", 14, 126, 110, 10, WCS_TABSTOP},
    {104, WKind::CheckBox, "checkbox_c3", "Further Data", 14, 139, 110, 10, WCS_TABSTOP},
    {105, WKind::CheckBox, "checkbox_c4", "Sources", 14, 152, 110, 10, WCS_TABSTOP},
    {106, WKind::CheckBox, "checkbox_s", "Include Source Code", 142, 106, 125, 10, WCS_TABSTOP},
    {107, WKind::DropDownList, "combo_1", "", 200, 123, 65, 60, WCS_TABSTOP},
    {108, WKind::Label, "label_1", "Warning Level:", 142, 125, 55, 8},
    {109, WKind::PushButton, "cb_1", "Check Version", 200, 152, 65, 14, WCS_TABSTOP},
    {110, WKind::GroupBox, "groupb_1", "Compiler Options", 7, 56, 263, 40},
    {111, WKind::GroupBox, "groupb_2", "Compiler", 7, 7, 263, 45},
    {112, WKind::TextBox, "textb_Compiler", "", 14, 33, 194, 12, WCS_TABSTOP},
    {113, WKind::PushButton, "cb_2", "Browse", 214, 32, 50, 14, WCS_TABSTOP},
    {114, WKind::ComboBox, "combo_version", "", 50, 17, 47, 80, WCS_TABSTOP},
    {115, WKind::Label, "Version", "Version", 14, 19, 32, 8},
    {116, WKind::Label, "label_2", "Additional:", 14, 74, 40, 8},
    {117, WKind::TextBox, "textb_Options", "", 58, 72, 206, 12, WCS_TABSTOP},
};
}  // namespace

DlgGlobalSettingsCompiler::DlgGlobalSettingsCompiler()
    : SettingsPage(PageSpec("ID_DlgGlobalSettingsCompiler", "DlgGlobalSettingsCompiler", CompilerControls))
{
}
DlgGlobalSettingsCompiler::~DlgGlobalSettingsCompiler() = default;

void DlgGlobalSettingsCompiler::CreateControls()
{
    Attach(groupb_Compress, 101);
    Attach(checkbox_c1, 102);
    Attach(checkbox_c2, 103);
    Attach(checkbox_c3, 104);
    Attach(checkbox_c4, 105);
    Attach(checkbox_s, 106);
    Attach(combo_1, 107);
    Attach(label_1, 108);
    Attach(cb_1, 109);
    Attach(groupb_1, 110);
    Attach(groupb_2, 111);
    Attach(textb_Compiler, 112);
    Attach(cb_2, 113);
    Attach(combo_version, 114);
    Attach(Version, 115);
    Attach(label_2, 116);
    Attach(textb_Options, 117);
}

void DlgGlobalSettingsCompiler::BindEvents()
{
    // The position in this list is the stored warning level, 0 for "Off" to 3 for "High". The
    // items must be in place before LoadData, which checks the stored level against their count.
    for (const char* level : {"Off", "Low", "Medium", "High"}) combo_1->AddItem(level);
    combo_version->SelectEvent.Bind(this, &DlgGlobalSettingsCompiler::OnVersionChanged);
    textb_Compiler->ChangeEvent.Bind(this, &DlgGlobalSettingsCompiler::OnCompilerChanged);
    textb_Options->ChangeEvent.Bind(this, &DlgGlobalSettingsCompiler::OnOptionsChanged);
    cb_2->ClickEvent.Bind(this, &DlgGlobalSettingsCompiler::OnBrowse);
    cb_1->ClickEvent.Bind(this, &DlgGlobalSettingsCompiler::OnCheckVersion);
}

// The compiler path and the additional options are not bound, because their target changes with
// the chosen version; their change handlers store them instead.
void DlgGlobalSettingsCompiler::BindData()
{
    Binder.Bind(checkbox_c1, Data->ComprCodeSegment, &Data->CompilerChanged);
    Binder.Bind(checkbox_c2, Data->ComprDataSegment, &Data->CompilerChanged);
    Binder.Bind(checkbox_c3, Data->ComprFurtherData, &Data->CompilerChanged);
    Binder.Bind(checkbox_c4, Data->ComprSources, &Data->CompilerChanged);
    Binder.Bind(checkbox_s, Data->IncludeSources, &Data->CompilerChanged);
    Binder.BindIndex(combo_1, Data->WarningLevel, &Data->CompilerChanged);
}

// LoadData has to run first, since both Show methods index the copies with the CompilerVersion it
// makes valid.
void DlgGlobalSettingsCompiler::OnCreatePage()
{
    LoadData();
    ShowCompiler();
    ShowOptions();
}

// Takes working copies of the path and options of every version. The static CompilerVersion keeps
// the last shown row between pages and is reset only when it lies outside the table.
void DlgGlobalSettingsCompiler::LoadData()
{
    if (CompilerVersion < 0 || CompilerVersion >= TalixVersionCount) CompilerVersion = CurrentVersionRow();
    combo_version->Clear();
    for (int i = 0; i < TalixVersionCount; ++i) {
        combo_version->AddItem(TalixVersions[i].Name, i);
        CompilerPaths[i] = Data->GetCompiler(i);
        CompilerOptions[i] = Data->GetCompilerOptions(i);
    }
    combo_version->SetSelected(combo_version->FindPrefix(TalixVersions[CompilerVersion].Name));
    int level = Data->WarningLevel;
    // A level outside the list selects nothing, so a bad stored value does not show up as some
    // other level.
    combo_1->SetSelected(level >= 0 && level < combo_1->GetCount() ? level : -1);
}

void DlgGlobalSettingsCompiler::ShowCompiler() { textb_Compiler->SetText(CompilerPaths[CompilerVersion].GetPath()); }
void DlgGlobalSettingsCompiler::ShowOptions() { textb_Options->SetText(CompilerOptions[CompilerVersion]); }

bool DlgGlobalSettingsCompiler::OnVersionChanged(WObject*, WEventData*)
{
    int sel = combo_version->GetSelected();
    long row = sel >= 0 ? long(combo_version->GetItemData(sel)) : -1;
    if (row < 0 || row >= TalixVersionCount) return false;
    // The row must change before the boxes are refilled: the Show methods read by it, and the
    // change handlers write by it. Refilling first would show the old version's values.
    CompilerVersion = int(row);
    ShowCompiler();
    ShowOptions();
    return false;
}

// Stores each edit at once under the shown version, so switching to another version and back loses
// nothing.
bool DlgGlobalSettingsCompiler::OnCompilerChanged(WObject*, WEventData*)
{
    if (CompilerVersion >= 0) CompilerPaths[CompilerVersion] = WFilePath(textb_Compiler->GetText());
    return false;
}

bool DlgGlobalSettingsCompiler::OnOptionsChanged(WObject*, WEventData*)
{
    if (CompilerVersion >= 0) CompilerOptions[CompilerVersion] = textb_Options->GetText();
    return false;
}

bool DlgGlobalSettingsCompiler::OnBrowse(WObject*, WEventData*)
{
    WFileDialog dlg;
    dlg.Filters = {{"Talix Compiler (*tlc*)", "*tlc*"}, {"All Files (*)", "*"}};
    // The stored compiler of the TALIX version in use, not the shown one.
    dlg.InitialPath = StartPath(Data->GetCompiler(CurrentVersionRow()));
    dlg.Title = "Search Talix Compiler";
    if (!dlg.Run(this)) return true;
    // The choice goes into the working copy of the shown version and from there into the box; Data
    // does not change until GetData.
    CompilerPaths[CompilerVersion] = WFilePath(dlg.GetPath());
    ShowCompiler();
    return true;
}

// Runs the path now in the box with -V, so a compiler can be tried before it is stored.
bool DlgGlobalSettingsCompiler::OnCheckVersion(WObject*, WEventData*)
{
    CompilerCall call(WFilePath(textb_Compiler->GetText()), "-V", WFilePath(""));
    WString output;
    int exitCode = 0;
    call.Run(output, exitCode);
    // The output is shown as it is, never read as a format.
    WMessageBox::Message(this, output, "Compiler Check", WMB_OK | WMB_ICONINFORMATION | WMB_TASKMODAL);
    return true;
}

// Copies every row back, so edits made to versions no longer shown are stored as well.
void DlgGlobalSettingsCompiler::GetData(Settings& s)
{
    for (int i = 0; i < TalixVersionCount; ++i) {
        s.Compiler[i] = CompilerPaths[i];
        s.CompilerOptions[i] = CompilerOptions[i];
    }
}
