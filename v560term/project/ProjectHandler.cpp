/*
 * Keeps the project that is open now and a linked list of recent ones, newest first, which is read
 * from the ini file at construction and written back at destruction. Current is a separate object,
 * not a node of the list: projects pass between the two by Assign. OpenFile decides whether a file
 * joins the current project, reopens a recorded one or starts a new one, and records the current
 * project before replacing it. The menu shows the list by position, so RefreshMenu has to follow
 * changes to the list, and Count must equal its length.
 */
#include "v560term/project/ProjectHandler.h"

#include <sys/stat.h>

#include <filesystem>

#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/base/settings.h"
#include "v560term/project/ProjectCreator.h"
#include "wlib/bars.h"
#include "wlib/WMessageBox.h"
#include "wlib/WTokenizer.h"

namespace {

const char* const Section = "ProjectHistory";

WString WithSlash(const WString& folder)
{
    // An empty folder stays empty; a slash added to it would turn it into the root.
    if (folder.IsEmpty() || folder.str().back() == '/') return folder;
    return folder + "/";
}

// The file's path without its extension: the project's name with its folder.
WString BaseOf(const WString& file)
{
    // Only a dot inside the name counts, and not a leading one: "/p/plant.v2.tlc" gives
    // "/p/plant.v2", while "/a.b/plant" and "/p/.cfg" come back whole.
    size_t slash = file.str().find_last_of('/');
    size_t dot = file.str().find_last_of('.');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (dot == std::string::npos || dot <= nameStart) return file;
    return file.Substring(0, static_cast<int>(dot));
}

WString NameOf(const WString& path) { return path.Substring(static_cast<int>(project::FolderOf(path).size())); }

// Projects are matched by comparing folder texts, so a relative name has to be completed first. If
// that fails, the name is returned as given.
WString Absolute(const WString& file)
{
    if (file.IsEmpty() || file[0] == '/') return file;
    std::error_code ec;
    auto p = std::filesystem::absolute(std::filesystem::path(file.str()), ec);
    return ec ? file : WString(p.string());
}

// Recorded values may come from Windows: '\' reads as '/'.
WVector<WString> SplitValue(const WString& value)
{
    // Empty parts are kept because the position tells the kind of target: "/p/a.tlc;;/p/a.cfg"
    // must give three parts, the middle one empty.
    WTokenizer t;
    t.Separators = ";";
    t.Quotes = "\"";
    t.KeepEmpty = true;
    WVector<WString> parts = t.Split(value);
    for (WString& p : parts)
        for (char& c : p.str())
            if (c == '\\') c = '/';
    return parts;
}

// The file belongs to the project: the same folder and base name.
bool BelongsToProject(const WString& base, const ProjectSingle& p)
{
    // Path 0 is the project folder and may lack its closing slash: base "/p/plant" matches path
    // "/p" with the name "plant". A project without paths or name matches nothing.
    WFilePath name;
    p.GetProjectName(name, false);
    if (p.GetPathCount() == 0 || name.IsEmpty()) return false;
    return project::FolderOf(base) == WithSlash(p.GetPath(0)) && NameOf(base) == name.GetPath();
}

}  // namespace

ProjectHandler::ProjectHandler(Settings* settings, int maximum)
    : Setup(settings), Current(new ProjectSingle), Maximum(maximum)
{
    Current->SetSettings(settings);
    LoadHistory();
}

// The history is saved first, while the list and Current still exist. The menu is used here too,
// so it must outlive the handler; its event is unbound because the bound function holds this
// pointer.
ProjectHandler::~ProjectHandler()
{
    SaveHistory();
    if (Menu) {
        for (int i = Shown - 1; i >= 0; --i) Menu->RemoveItem(FirstRecentId + i);
        Menu->ClickEvent.Unbind(this);
    }
    while (Head) {
        ProjectSingle* next = Head->GetNext();
        delete Head;
        Head = next;
    }
    delete Current;
}

// The caller owns the new entry and must link it into the list.
ProjectSingle* ProjectHandler::NewEntry(const ProjectSingle* from) const
{
    auto* p = new ProjectSingle;
    p->SetSettings(Setup);
    p->Assign(from);
    return p;
}

// Null for a negative index and for one past the end.
const ProjectSingle* ProjectHandler::GetEntry(int index) const
{
    ProjectSingle* e = Head;
    for (int i = 0; e && i < index; ++i) e = e->GetNext();
    return index >= 0 ? e : nullptr;
}

void ProjectHandler::LoadHistory()
{
    auto ini = IniOpen();
    if (!ini) return;
    ProjectSingle* tail = nullptr;
    for (int i = 0; i < Maximum; ++i) {
        WString pathKey = FormatStr("%s_%d", "Path", i), targetKey = FormatStr("%s_%d", "Target", i);
        // A number lacking either key is skipped and reading goes on, so gaps close up: entries 0
        // and 2 alone become positions 0 and 1.
        if (!ini->HasKey(Section, pathKey) || !ini->HasKey(Section, targetKey)) continue;
        ProjectSingle temp;
        temp.SetSettings(Setup);
        temp.SetPaths(SplitValue(ini->GetString(Section, pathKey)));
        temp.SetTargetsFromFiles(SplitValue(ini->GetString(Section, targetKey)));
        ProjectSingle* e = NewEntry(&temp);
        if (tail) tail->SetNext(e);
        else Head = e;
        tail = e;
        ++Count;
    }
}

void ProjectHandler::SaveHistory()
{
    if (!Changed) return;
    // Brings the current project to the head with its targets looked up afresh, before the list is
    // written.
    AddCurrentToHistory(true);
    auto ini = IniOpen();
    if (!ini) return;
    // Without this, higher numbers from a longer list would stay in the file and be loaded again.
    ini->ClearSection(Section);
    int i = 0;
    for (ProjectSingle* e = Head; e; e = e->GetNext(), ++i) {
        WString paths;
        for (int k = 0; k < e->GetPathCount(); ++k) paths += (k ? ";" : "") + e->GetPath(k);
        // The targets are written in a fixed order, a missing one as an empty part, to suit the
        // way LoadHistory splits the value.
        WFilePath t[TargetCount];
        for (int k = 0; k < TargetCount; ++k) e->GetTarget(t[k], k, false);
        ini->SetString(Section, FormatStr("%s_%d", "Path", i), paths);
        ini->SetString(Section, FormatStr("%s_%d", "Target", i),
                       t[ID_tlc].GetPath() + ";" + t[ID_tlx].GetPath() + ";" + t[ID_cfg].GetPath());
    }
    ini->Write();
}

// Puts Current at the head, as a new entry or by updating its old one, so a project is not listed
// twice. True means that the head changed and the former head is now at position 1, which
// OpenHistoryEntry relies on.
bool ProjectHandler::AddCurrentToHistory(bool refresh)
{
    if (Current->IsEmpty()) return false;
    WFilePath name;
    if (refresh) {
        Current->GetProjectName(name, true);
        SetTargetsForFile(name.GetPath());
    }
    // Looking up the targets can clear those whose files are gone, so the project may have become
    // empty.
    if (Current->IsEmpty()) return false;
    Changed = true;
    Current->GetProjectName(name, true);
    int k = FindInHistory(name.GetPath());
    if (k < 0) {
        ProjectSingle* e = NewEntry(Current);
        e->SetNext(Head);
        Head = e;
        Count = 0;
        for (ProjectSingle* p = Head; p; p = p->GetNext()) {
            ++Count;
            // Cuts the list behind the last permitted entry: with Maximum 4 and a fifth entry just
            // added in front, the oldest is deleted and Count ends at 4.
            if (Count == Maximum) {
                while (ProjectSingle* beyond = p->GetNext()) {
                    p->SetNext(beyond->GetNext());
                    delete beyond;
                }
            }
        }
        return true;
    }
    MoveToHead(k);
    Head->Assign(Current);
    return k >= 1;
}

// Expects a full path without extension and gives the position in the list, or -1. The position
// holds only until the list is next reordered.
int ProjectHandler::FindInHistory(const WString& base) const
{
    int i = 0;
    for (ProjectSingle* e = Head; e; e = e->GetNext(), ++i)
        if (BelongsToProject(base, *e)) return i;
    return -1;
}

bool ProjectHandler::MoveToHead(int index)
{
    if (index < 0 || index >= Count) return false;
    if (index == 0) return true;
    ProjectSingle* prev = Head;
    // Stops at the entry before the wanted one: for index 2 in A, B, C it takes one step to B, and
    // the list becomes C, A, B.
    for (int i = 1; i < index; ++i) prev = prev->GetNext();
    ProjectSingle* e = prev->GetNext();
    // The entry is unlinked before its own link is overwritten; the other way round the rest of
    // the list would be lost.
    prev->SetNext(e->GetNext());
    e->SetNext(Head);
    Head = e;
    return true;
}

// False only for an index outside the list. An entry without a project name is reported and
// dropped, Current stays as it is, and the result is still true.
bool ProjectHandler::OpenHistoryEntry(int index)
{
    if (!MoveToHead(index)) return false;
    WFilePath name;
    Head->GetProjectName(name, true);
    if (name.IsEmpty()) {
        ShowError("Project does not exist!");
        ProjectSingle* e = Head;
        Head = e->GetNext();
        delete e;
        --Count;
    } else {
        // The wanted project is at the head by now. Recording the old current one may push it to
        // position 1, from where it is fetched back; if both are the same project, nothing moves.
        if (AddCurrentToHistory(true)) MoveToHead(1);
        Current->Assign(Head);
        Current->SetNext(nullptr);
    }
    RefreshMenu();
    return true;
}

bool ProjectHandler::OpenFile(const WFilePath& given, int kind)
{
    WString file = Absolute(given.GetPath());
    if (ProjectCreator::RefusedForBackslash(file)) return false;
    // Zeroed because the test for a regular file below reads the mode even when stat was skipped
    // or failed.
    struct stat st {};
    if (!file.IsEmpty() && stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        ShowError("Not opened, a folder:\r\n" + given.GetPath());
        return false;
    }
    if (!project::FileExists(file)) {
        ShowError("File not found:" + given.GetPath());
        return false;
    }
    // A configuration or an executable is read whole when it is opened: a
    // FIFO, a socket or a device is named and not opened. (A main source
    // opens its project, whose list names such a file.)
    if (kind != ID_tlc && !S_ISREG(st.st_mode)) {
        ShowError("Not read, not a regular file:\r\n" + given.GetPath());
        return false;
    }
    WString base = BaseOf(file);
    // An empty handler takes the file's folder and name as its project. A file of the current
    // project only replaces the target of its kind. Any other file changes the project, except a
    // configuration that the user lets join the current one.
    if (Current->IsEmpty()) {
        Current->SetSinglePath(project::FolderOf(file));
        SetTargetsForFile(base, file);
        AddCurrentToHistory(true);
        RefreshMenu();
    } else if (BelongsToProject(base, *Current)) {
        Current->SetTarget(kind, WFilePath(file), true);
        AddCurrentToHistory(true);
    } else if (kind != ID_cfg || !AskKeepProject(WFilePath(file))) {
        // Must come before the search: it records the project about to be replaced and can shift
        // the positions that FindInHistory returns.
        AddCurrentToHistory(true);
        int k = FindInHistory(base);
        if (k < 0) {
            Current->SetSinglePath(project::FolderOf(file));
            // SetTargetsForFile does not clear a configuration, so the previous project's one
            // would otherwise carry over.
            Current->ClearTarget(ID_cfg);
        } else {
            OpenHistoryEntry(k);
        }
        SetTargetsForFile(base, file);
        AddCurrentToHistory(true);
        RefreshMenu();
    } else {
        // No refresh here: it would put a configuration with the project's own name, if one
        // exists, in place of the one just accepted.
        AddCurrentToHistory(false);
    }
    return true;
}

// Returns true only after the configuration has been set as a target of Current, so the caller has
// nothing left to set.
bool ProjectHandler::AskKeepProject(const WFilePath& file)
{
    // Host paths have no drives: a configuration anywhere may join the project.
    if (Current->GetPathCount() == 0) return false;
    int answer = WMessageBox::Message(MainForm, "Do you want to keep current project?",
                                      "Configuration has different name or is in different directory",
                                      WMB_YESNO | WMB_ICONQUESTION);
    if (answer != WIDYES) return false;
    WString folder = project::FolderOf(file.GetPath());
    WString projectFolder = WithSlash(Current->GetPath(0));
    if (folder == projectFolder) {
        Current->SetTarget(ID_cfg, file, true);
        return true;
    }
    auto parts = [](const WString& f) {
        WTokenizer t;
        t.Separators = "/";
        return t.Split(f);
    };
    // Builds the path from the project folder to the file: from "/p/a/" to "/p/b/c/x.cfg" the
    // common part is "p", one "../" leaves "a", and the result is "../b/c/x.cfg".
    WVector<WString> from = parts(projectFolder), to = parts(folder);
    size_t same = 0;
    while (same < from.size() && same < to.size() && from[same] == to[same]) ++same;
    WString rel;
    for (size_t i = same; i < from.size(); ++i) rel += "../";
    for (size_t i = same; i < to.size(); ++i) rel += to[i] + "/";
    rel += file.GetFileName();
    Current->SetTarget(ID_cfg, WFilePath(rel), false);
    return true;
}

// Works on Current. A main source or executable that is not found is cleared, but a configuration
// stays, since it may have been accepted under another name or from another folder.
void ProjectHandler::SetTargetsForFile(const WString& base, const WString& opened)
{
    // Host file names keep their case: the opened file stands for its own
    // kind whatever the case of its extension, so does a target of that base
    // name that still exists; others are looked for with the extension in
    // lower and in upper case.
    for (int k = 0; k < TargetCount; ++k) {
        WString lower = base + "." + project::KindExtension[k];
        WString upper = base + "." + WString(project::KindExtension[k]).ToUpper();
        WFilePath now;
        Current->GetTarget(now, k, true);
        // Tested first, so that the opened file wins over an existing target of the same kind.
        if (project::KindOfFile(opened) == k && project::FileExists(opened)) Current->SetTarget(k, WFilePath(opened), true);
        else if (BaseOf(now.GetPath()) == base && project::FileExists(now.GetPath())) continue;
        else if (project::FileExists(lower)) Current->SetTarget(k, WFilePath(lower), true);
        else if (project::FileExists(upper)) Current->SetTarget(k, WFilePath(upper), true);
        else if (k != ID_cfg) Current->ClearTarget(k);
    }
}

WString ProjectHandler::ItemText(int index, const WString& projectName)
{
    // The "&" makes the digit a menu shortcut, which only the single digits get: index 0 gives "
    // &1  name", index 9 gives "10  name".
    return WString(index < 9 ? " &" : "") + FormatStr("%d  ", index + 1) + projectName;
}

void ProjectHandler::SetMenu(WMenu* menu, const WString& popupPath)
{
    Menu = menu;
    MenuPath = popupPath;
    if (Menu) Menu->ClickEvent.Bind([this](WObject*, WMenuEventData* d) { return OnRecentCommand(d->Id); }, this);
    RefreshMenu();
}

bool ProjectHandler::OnRecentCommand(int id)
{
    // Ids run on from FirstRecentId in list order, so the difference is the index. With three
    // items shown, only the first three ids are taken.
    if (id < FirstRecentId || id >= FirstRecentId + Shown) return false;
    OpenHistoryEntry(id - FirstRecentId);
    return true;
}

void ProjectHandler::RefreshMenu()
{
    if (!Menu) return;
    // Removes as many items as were inserted last time; Shown may take the new Count only after
    // that.
    for (int i = Shown - 1; i >= 0; --i) Menu->RemoveItem(FirstRecentId + i);
    Shown = Count;
    int i = 0;
    for (ProjectSingle* e = Head; e; e = e->GetNext(), ++i) {
        WFilePath name;
        e->GetProjectName(name, true);
        Menu->InsertItem(MenuPath, i, FirstRecentId + i, ItemText(i, name.GetPath()));
    }
}

// An entry is kept if at least one of its targets exists as a file; an empty one is removed.
void ProjectHandler::RemoveInvalid()
{
    ProjectSingle* prev = nullptr;
    ProjectSingle* e = Head;
    while (e) {
        bool valid = false;
        for (int k = 0; k < TargetCount && !e->IsEmpty() && !valid; ++k) {
            WFilePath t;
            e->GetTarget(t, k, true);
            valid = project::FileExists(t.GetPath());
        }
        // Read before the entry may be deleted.
        ProjectSingle* next = e->GetNext();
        if (valid) {
            prev = e;
        } else {
            if (prev) {
                prev->SetNext(next);
            } else {
                // No entry has been kept so far, so this one is the head, and Current moves on to
                // its successor. If that one is invalid too, the next round moves it again, until
                // a valid entry is reached or Current is cleared.
                Head = next;
                if (next) Current->Assign(next);
                else Current->Clear();
                Current->SetNext(nullptr);
            }
            delete e;
            --Count;
            Changed = true;
        }
        e = next;
    }
    // Saving can reorder the list by recording Current, so the menu is rebuilt after it.
    SaveHistory();
    RefreshMenu();
}
