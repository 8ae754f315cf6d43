/*
 * Asks the user what to do about an include file that was not found and carries out the answer.
 * HandleMissingFile puts the missing path into the dialog, runs it and switches on its result, so
 * the buttons only choose a result code and the project or the settings change after the dialog
 * has ended. The two search buttons first run a file dialog, whose choice replaces Path before the
 * result is set. The folder of the last chosen file is shared by all instances for the run of the
 * program.
 */
#include "v560term/project/DialogMissingFile.h"

#include <cctype>
#include <unistd.h>

#include "v560term/base/boxes.h"
#include "v560term/base/settings.h"
#include "v560term/base/talixvers.h"
#include "v560term/main/FLDLG2.h"
#include "v560term/project/ProjectCreator.h"
#include "v560term/project/ProjectSingle.h"

namespace {
const WControlSpec DialogMissingFileControls[] = {
    {101, WKind::PushButton, "cb_projectInclude", "Search File (Store Path For Current Project)", 5, 5, 176, 14,
     WCS_TABSTOP},
    {104, WKind::PushButton, "cb_standardInclude", "Search File (Store Path As Standard Include Path)", 5, 25, 176,
     14, WCS_TABSTOP},
    {103, WKind::PushButton, "cb_Create", "Create a New File", 5, 45, 176, 14, WCS_TABSTOP},
    {102, WKind::PushButton, "cb_Cancel", "Cancel", 5, 65, 176, 14, WCS_CANCEL | WCS_TABSTOP},
};

WFormSpec DialogMissingFileSpec()
{
    WFormSpec s;
    s.resource = "ID_DIALOGMISSINGFILE";
    s.name = "DialogMissingFile";
    s.caption = "File Not Found";
    s.font = "8.MS Sans Serif";
    s.w = 187;
    s.h = 87;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_DIALOGFRAME;
    s.controls = DialogMissingFileControls;
    return s;
}

// Where the next search starts: the current folder of the first search, then
// the file chosen last.
WString& RememberedSearchPath()
{
    static WString path;
    return path;
}
}  // namespace

__DialogMissingFile_Base::__DialogMissingFile_Base() : WDialog(DialogMissingFileSpec()) {}

void __DialogMissingFile_Base::CreateControls()
{
    Attach(cb_projectInclude, 101);
    Attach(cb_Cancel, 102);
    Attach(cb_Create, 103);
    Attach(cb_standardInclude, 104);
}

DialogMissingFile::DialogMissingFile() = default;

void DialogMissingFile::BindEvents()
{
    cb_projectInclude->ClickEvent.Bind([this](WObject*, WEventData*) { return OnSearch(StoreForProject); }, this);
    cb_standardInclude->ClickEvent.Bind([this](WObject*, WEventData*) { return OnSearch(StoreAsStandard); }, this);
    cb_Create->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(CreateFile); return true; }, this);
    cb_Cancel->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(NothingToDo); return true; }, this);
    // The close box leaves the file as it is, as Cancel does.
    CloseEvent.Bind([this](WObject*, WEventData*) { EndDialog(NothingToDo); return true; }, this);
}

// Giving up the file search ends this dialog too, with NothingToDo, so a search result code is
// returned only when Path holds a chosen file.
bool DialogMissingFile::OnSearch(int result)
{
    EndDialog(SearchFile() ? result : NothingToDo);
    return true;
}

bool DialogMissingFile::SearchFile()
{
    WString& remembered = RememberedSearchPath();
    if (remembered.IsEmpty()) {
        char cwd[4096];
        // The added slash makes the whole string a folder: without it, GetDirectory below would
        // take the last folder of "/work/prj" for a file name and start in "/work/".
        remembered = WString(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/";
    }
    // The dialog stays up underneath: hiding a modal dialog would end it.
    const WString name = Path.GetFileName();
    const WString ext = Path.GetExtension();
    WString lower = ext;
    // The cast is needed because tolower is undefined for negative char values, which bytes above
    // 127 can be.
    for (char& c : lower.str()) c = char(std::tolower(static_cast<unsigned char>(c)));
    WString text, pattern;
    if (lower == ".tlc") {
        text = FileTypeFilters[FilterMain].Text;
        pattern = FileTypeFilters[FilterMain].Pattern;
    } else if (lower == ".tli") {
        text = FileTypeFilters[FilterInclude].Text;
        pattern = FileTypeFilters[FilterInclude].Pattern;
    } else {
        // A file "defs.inc" gives the pattern "*.inc" and the text "Undefined Include Type
        // (*.inc)", with the extension's case kept.
        pattern = WString("*") + ext;
        text = WString("Undefined Include Type (") + pattern + ")";
    }
    // The first filter points into text and pattern, so both strings must stay unchanged while the
    // file dialog uses them.
    const FileFilter filters[] = {{text.c_str(), pattern.c_str()}, FileTypeFilters[FilterAll], FileFilterEnd};
    FLDLG2 dlg(filters, WFilePath(remembered).GetDirectory() + name, "");
    if (!dlg.Open()) {
        Path = WFilePath();
        return false;
    }
    Path = WFilePath(dlg.path);
    remembered = dlg.path;
    return true;
}

bool HandleMissingFile(ProjectSingle& project, const WFilePath& missing)
{
    DialogMissingFile dlg;
    dlg.Path = missing;
    if (!dlg.Create(MainForm)) return false;
    switch (dlg.GetResult()) {
    case DialogMissingFile::StoreForProject:
        project.AddPath(dlg.Path.GetDirectory());
        return true;
    case DialogMissingFile::StoreAsStandard:
        // The include folders are kept per version, so without settings or a current version there
        // is nowhere to store the folder, and no new scan is asked for.
        if (!GlobalSettings || GetTalixVersionIdx() < 0) return false;
        GlobalSettings->AddIncludePath(GetTalixVersionIdx(), dlg.Path.GetDirectory());
        GlobalSettings->Save();
        return true;
    case DialogMissingFile::CreateFile:
        // The new file goes to the place the include names, so this uses missing and not the
        // dialog's Path.
        return ProjectCreator::CreateIncludeFile(missing);
    default:
        return false;
    }
}
