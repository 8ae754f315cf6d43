/*
 * Searches the project's files for a text and lists each matching line with file name, line number
 * and folder. The form opens at a compact height, and the first search enlarges it and shows the
 * result list and status bar. Search gets its files from the page, reads each whole and walks its
 * lines, following comments across them when they are to be skipped. A double-click on a result
 * rebuilds path and line from the row's columns and has the page open the file. Options and
 * expressions are loaded when the window is set up and written on closing if something changed.
 */
#include "v560term/project/FormGrep.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "v560term/base/IniFile.h"
#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/base/help.h"
#include "v560term/base/settings.h"
#include "v560term/project/TabFormBuilder.h"
#include "v560term/project/buildtext.h"
#include "virko/readfile.h"
#include "wlib/WTokenizer.h"

namespace {
const WControlSpec Controls[] = {
    {110, WKind::Label, "frame_1", "", 0, 0, 267, 24, WCS_SUNKEN},
    {107, WKind::Label, "label_1", "Find Expression", 5, 8, 50, 8, WCS_NOWRAP},
    {101, WKind::ComboBox, "combo_1", "", 60, 6, 116, 77, WCS_TABSTOP},
    {102, WKind::PushButton, "cb_Search", "Search", 179, 5, 40, 14, WCS_TABSTOP | WCS_DEFAULT},
    {109, WKind::PushButton, "cb_2", "Close", 223, 5, 40, 14, WCS_TABSTOP | WCS_CANCEL},
    {106, WKind::GroupBox, "groupb_1", "Find Options", 0, 26, 267, 26},
    {103, WKind::CheckBox, "cb_Local", "Local Files Only", 41, 37, 63, 12, WCS_TABSTOP},
    {104, WKind::CheckBox, "cb_SkipComment", "Skip Comments", 116, 37, 62, 12, WCS_TABSTOP},
    {105, WKind::CheckBox, "cb_Case", "Ignore Case", 191, 37, 52, 12, WCS_TABSTOP},
    {108, WKind::ListView, "lv_1", "", 0, 55, 267, 134, WCS_TABSTOP},
    {111, WKind::Label, "label_2", "msg", 9, 38, 12, 8, WCS_NOWRAP},
};

WFormSpec GrepSpec()
{
    WFormSpec s;
    s.resource = "ID_FormGrep";
    s.name = "FormGrep";
    s.caption = "Find in Project";
    s.w = 267;
    s.h = 204;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_SIZING;
    s.statusBar = true;
    s.controls = Controls;
    return s;
}

const char* const Section = "GREP";
constexpr int MaxMatches = 99;

// The whole file: 0, or why it cannot be read (NotRegularFile for a FIFO,
// a socket or a device, which is never waited on).
int ReadWhole(const WString& path, std::string& text)
{
    return ReadRegularFile(path.c_str(), text, buildtext::MaxSourceBytes);
}
}  // namespace

FormGrep::FormGrep() : WForm(GrepSpec()) {}

FormGrep::~FormGrep() = default;

void FormGrep::CreateControls()
{
    Attach(frame_1, 110);
    Attach(label_1, 107);
    Attach(combo_1, 101);
    Attach(cb_Search, 102);
    Attach(cb_2, 109);
    Attach(groupb_1, 106);
    Attach(cb_Local, 103);
    Attach(cb_SkipComment, 104);
    Attach(cb_Case, 105);
    Attach(lv_1, 108);
    Attach(label_2, 111);
}

// Returns false when the window is already open. The flags are reset before Create, since
// LayoutDialog relies on FirstSearchPending to leave the compact form alone.
bool FormGrep::Open(TabFormBuilder* page)
{
    if (IsCreated()) return false;
    Page = page;
    FirstSearchPending = true;
    SettingsChanged = false;
    return Create(page);
}

void FormGrep::SetPage(TabFormBuilder* page)
{
    // The page is replaced even while the window is open, so later searches and opened results go
    // to the new one; an open window also changes its owner.
    Page = page;
    if (IsCreated()) SetOwner(page);
}

void FormGrep::BindEvents()
{
    // Creation: the status bar with the status text, the result columns, the
    // compact height until the first search, the settings.
    if (WStatusBar* bar = GetStatusBar()) {
        bar->SetParts({200, -1});
        // The status text is a label of the form moved into the bar, so SetStatus needs only the
        // label.
        bar->AddChild(label_2, 5, 3, 195, bar->GetHeight() - 5);
        bar->Show(false);
    }
    label_2->SetText("");
    lv_1->InsertColumn("File", 75);
    lv_1->InsertColumn("Line", 50);
    lv_1->InsertColumn("Expression", 500);
    lv_1->InsertColumn("Path", 200);
    WRect r = GetRectangle(), c = GetClientRectangle();
    // The full height must be taken before the form shrinks below, as the first search restores
    // it.
    FullHeight = r.h;
    WRect g = groupb_1->GetRectangle();
    // The difference r.h - c.h is the height of title and borders. With 430 and 400, and a group
    // box from 52 with height 52, the compact height is 30 + 104 + 2 = 136.
    int compact = r.h - c.h + g.y + g.h + 2;
    Move(r.x, r.y, r.w, compact);
    // Equal minimum and maximum sizes keep the user from resizing the form until the first search
    // lifts the limits.
    SetMinTrackSize(r.w, compact);
    SetMaxTrackSize(r.w, compact);
    lv_1->Show(false);
    // The settings must be loaded before the check boxes and the expression list are filled from
    // them.
    LoadSettings();
    cb_Local->SetChecked(LocalFilesOnly);
    cb_SkipComment->SetChecked(SkipComments);
    cb_Case->SetChecked(IgnoreCase);
    combo_1->Clear();
    if (!History.empty()) combo_1->SetText(History[0]);
    for (const WString& h : History) combo_1->AddItem(h);
    combo_1->SetFocus();

    // value refers to a member of the form, not to a local, so the handlers may use it long after
    // this function has returned.
    auto option = [this](WCheckBox* box, bool& value) {
        box->ClickEvent.Bind(
            [this, box, &value](WObject*, WEventData*) {
                value = box->GetChecked();
                SettingsChanged = true;
                return false;
            },
            this);
    };
    option(cb_Local, LocalFilesOnly);
    option(cb_SkipComment, SkipComments);
    option(cb_Case, IgnoreCase);
    cb_Search->ClickEvent.Bind([this](WObject*, WEventData*) { Search(); return false; }, this);
    // Enter: a focused check box toggles, the Close button does nothing, anywhere else it searches.
    auto enterSearches = [this](WObject*, WKeyEventData* d) {
        if (d->Key != 13) return false;
        Search();
        return true;
    };
    for (WWindow* w : {static_cast<WWindow*>(combo_1), static_cast<WWindow*>(cb_Search), static_cast<WWindow*>(lv_1)})
        w->KeyDownEvent.Bind(enterSearches, this);
    cb_2->KeyDownEvent.Bind([](WObject*, WKeyEventData* d) { return d->Key == 13; }, this);
    auto enterToggles = [this](WCheckBox* box, bool& value) {
        box->KeyDownEvent.Bind(
            [this, box, &value](WObject*, WKeyEventData* d) {
                if (d->Key != 13) return false;
                // The box is read back after the toggle, so the member and the box agree.
                // SettingsChanged is what makes closing write the options.
                box->SetChecked(!box->GetChecked());
                value = box->GetChecked();
                SettingsChanged = true;
                return true;
            },
            this);
    };
    enterToggles(cb_Local, LocalFilesOnly);
    enterToggles(cb_SkipComment, SkipComments);
    enterToggles(cb_Case, IgnoreCase);
    cb_2->ClickEvent.Bind([this](WObject*, WEventData*) { Close(); return false; }, this);
    lv_1->DoubleClickEvent.Bind(
        [this](WObject*, WListEventData* d) {
            if (d->Row >= 0) OpenResult(d->Row);
            return false;
        },
        this);
    // The form outlives its window and is created again: its own events once.
    CloseEvent.Unbind(this);
    ResizeEvent.Unbind(this);
    HelpEvent.Unbind(this);
    HelpEvent.Bind([](WObject*, WEventData*) { ShowContextHelp(30); return true; }, this);
    CloseEvent.Bind([this](WObject*, WEventData*) { OnClose(); return false; }, this);
    ResizeEvent.Bind([this](WObject*, WEventData*) { LayoutDialog(); return false; }, this);
}

void FormGrep::SetStatus(const WString& text) { label_2->SetText(text); }

void FormGrep::LoadSettings()
{
    std::unique_ptr<IniFile> ini = IniOpen();
    if (!ini) return;
    // The old history is dropped only once the settings file is open; when it cannot be opened,
    // the lists and options in memory stay.
    History.clear();
    WTokenizer t;
    t.Separators = ";";
    t.Quotes = "\"'";
    // "foo;bar" becomes two entries, the first of which is offered as the expression when the form
    // opens. Empty pieces are dropped.
    for (const WString& piece : t.Split(ini->GetString(Section, "Expressions", "")))
        if (!piece.IsEmpty()) History.push_back(piece);
    // The current value is passed as the default, so a missing entry leaves the option as it is.
    LocalFilesOnly = ini->GetBool(Section, "LocalOnly", LocalFilesOnly);
    SkipComments = ini->GetBool(Section, "SkipComment", SkipComments);
    IgnoreCase = ini->GetBool(Section, "IgnoreCase", IgnoreCase);
}

void FormGrep::SaveSettings()
{
    std::unique_ptr<IniFile> ini = IniOpen();
    if (!ini) return;
    WString joined;
    // The separator goes before each entry but the first, so two entries give "foo;bar" without a
    // trailing semicolon.
    for (size_t i = 0; i < History.size(); ++i) joined += (i ? ";" : "") + History[i];
    ini->SetString(Section, "Expressions", joined);
    ini->SetBool(Section, "LocalOnly", LocalFilesOnly);
    ini->SetBool(Section, "SkipComment", SkipComments);
    ini->SetBool(Section, "IgnoreCase", IgnoreCase);
    ini->Write();
}

void FormGrep::AddToHistory(const WString& expression)
{
    if (combo_1->FindPrefix(expression) >= 0) return;
    // Beyond six entries the oldest goes.
    if (combo_1->GetCount() > 5) combo_1->RemoveItem(combo_1->GetCount() - 1);
    // New expressions go to the top, so the last entry is the oldest, and the order is kept when
    // the list is saved.
    combo_1->InsertItem(0, expression);
    SettingsChanged = true;
}

void FormGrep::LayoutDialog()
{
    if (FirstSearchPending) return;
    WRect c = GetClientRectangle();
    WStatusBar* bar = GetStatusBar();
    int barH = bar ? bar->GetHeight() : 0;
    WRect l = lv_1->GetRectangle();
    // The list takes the height between its top and the status bar: a client height of 400, a bar
    // of 20 and a top at 110 leave 270. The limit of 0 covers a window too small for that.
    lv_1->Move(0, l.y, c.w, std::max(0, c.h - barH - l.y));
    WRect g = groupb_1->GetRectangle();
    groupb_1->Move(g.x, g.y, c.w, g.h);
    WRect f = frame_1->GetRectangle();
    frame_1->Move(f.x, f.y, c.w, f.h);
}

void FormGrep::Search()
{
    if (FirstSearchPending) {
        // The flag must be cleared before LayoutDialog runs below, or that call would return at
        // once.
        FirstSearchPending = false;
        WRect work = wlib::GetWorkArea();
        WRect r = GetRectangle();
        // The limits are widened before the Move, because the maximum still is the compact height
        // and could hold the form there.
        SetMaxTrackSize(work.w - 20, work.h - 20);
        SetMinTrackSize(r.w, r.h + 30);
        Move(r.x, r.y, r.w, FullHeight + 30);
        if (WStatusBar* bar = GetStatusBar()) bar->Show(true);
        lv_1->Show(true);
        LayoutDialog();
    }
    lv_1->DeleteAll();
    WString expression = combo_1->GetText();
    AddToHistory(expression);
    WVector<WString> files;
    // Without a page the file list stays empty, and the search ends with the status text below.
    if (Page) Page->CollectFiles(files, LocalFilesOnly, false);
    if (files.empty()) {
        SetStatus("No files available");
        return;
    }
    WWaitCursor wait;
    std::string needle = expression.str();
    // The expression is lowered once for the whole search, and only for the letters A to Z: 'A'
    // (65) plus 32 is 'a' (97). Bytes of other characters stay as they are.
    if (IgnoreCase)
        for (char& c : needle)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    const bool prefilter = needle.find(' ') == std::string::npos;
    int matches = 0, matchedFiles = 0;
    // Both buffers are reused from file to file. line may point into either, so they must outlive
    // it and must not change while it is in use.
    std::string text, stripped;
    // Files that cannot be searched are gathered and reported together after the loop, so no
    // message box interrupts the search.
    WString notRegular, tooBig;
    for (const WString& file : files) {
        SetStatus("Searching " + file);
        // The file is read whole and cut at its line feeds; a line of any
        // length stays one line, so the numbers are always the file's.
        if (int why = ReadWhole(file, text)) {
            if (why == NotRegularFile) notRegular += "\r\n" + file;
            if (why == EFBIG) tooBig += "\r\n" + file;
            continue;
        }
        // The comment state starts anew with each file but is carried from line to line, because a
        // comment may span several.
        bool inComment = false, firstSeen = false;
        int lineNumber = 0;
        size_t pos = 0;
        // The text "a\r\nb\n" gives the lines "a" and "b"; the last line feed starts no third one.
        // pos moves on before any continue, so each pass makes progress.
        while (pos < text.size()) {
            size_t eol = text.find('\n', pos);
            size_t stop = eol == std::string::npos ? text.size() : eol;
            std::string_view line(text.data() + pos, stop - pos);
            pos = eol == std::string::npos ? text.size() : eol + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            ++lineNumber;
            // Without a blank in the expression a match in the stripped line
            // is one in the line itself, so most lines need no stripping.
            if (prefilter && !buildtext::ContainsText(line, needle, IgnoreCase)) {
                // Even a line without a match must be followed, since it may open or close a
                // comment that decides about later lines.
                if (SkipComments) buildtext::FollowComments(line, inComment);
                continue;
            }
            // Outside a comment a line without '{' has nothing to strip and is tested as it
            // stands.
            if (SkipComments && (inComment || line.find('{') != std::string_view::npos)) {
                buildtext::StripComments(line, inComment, stripped);
                line = stripped;
            }
            // The second test is needed because the first may have found the text inside a
            // comment: "x := 1; {foo}" contains foo but no longer does once stripped.
            if (line.empty() || !buildtext::ContainsText(line, needle, IgnoreCase)) continue;
            ++matches;
            if (!firstSeen) {
                firstSeen = true;
                ++matchedFiles;
            }
            // The tabs are replaced in a copy, as line is only a view of the text read.
            std::string shown(line);
            std::replace(shown.begin(), shown.end(), '\t', ' ');
            WFilePath p(file);
            lv_1->AddItem({p.GetFileName(), WString::Sprintf("%d", lineNumber), WString(shown).Trim(), p.GetDirectory()});
            if (matches > MaxMatches) break;
        }
    }
    SetStatus(WString::Sprintf("%d match(es) in %d file(s)", matches, matchedFiles));
    if (!notRegular.IsEmpty()) ShowError(this, "Not searched, not a regular file:" + notRegular);
    // Shifting by 20 turns bytes into megabytes, so 16777216 bytes would be shown as 16.
    if (!tooBig.IsEmpty())
        ShowError(this, FormatStr("Not searched, larger than %u MB (no source is that large):",
                                  unsigned(buildtext::MaxSourceBytes >> 20)) + tooBig);
}

void FormGrep::OpenResult(int row)
{
    // The row itself is the only record of a match, so this depends on the columns set in
    // BindEvents: 3 is the folder, 0 the name and 1 the line. The two parts are joined directly,
    // so the folder must keep its final slash.
    WString path = lv_1->GetItemText(row, 3) + lv_1->GetItemText(row, 0);
    int line = std::atoi(lv_1->GetItemText(row, 1).c_str());
    if (Page) Page->EditFile(path, line);
}

void FormGrep::OnClose()
{
    // This runs while the controls still exist, which SaveHistory needs to read the expressions
    // from the combo box.
    lv_1->DeleteAll();
    SaveHistory();
}

void FormGrep::SaveHistory()
{
    // Nothing is written when neither an option nor the list changed. Without a window there is no
    // combo box to read.
    if (!SettingsChanged || !IsCreated()) return;
    // While the form is open the combo box holds the current list, so History is rebuilt from it
    // before saving.
    History.clear();
    for (int i = 0; i < combo_1->GetCount(); ++i) History.push_back(combo_1->GetItemText(i));
    SaveSettings();
    // With the flag cleared, a second call writes nothing until something changes again.
    SettingsChanged = false;
}
