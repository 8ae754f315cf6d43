/*
 * Keeps a project's target files and search folders, turns them into full paths, and reports
 * target changes to one shared handler. The first folder is the base: relative targets, further
 * folders and include folders are resolved against it. A file search walks the project's folders
 * in order and then the include folders of the settings' current TALIX version, so without
 * settings that second step finds nothing. A separate status snapshot of a file serves the views
 * that compare times and sizes.
 */
#include "v560term/project/ProjectSingle.h"

#include <sys/stat.h>

#include "v560term/base/settings.h"
#include "v560term/base/talixvers.h"

namespace {
// Shared by all projects; setting a new handler replaces the old one, and an empty one switches
// the reports off.
ProjectDirtyHandler DirtyHandler;
}

void SetProjectDirtyHandler(ProjectDirtyHandler handler) { DirtyHandler = std::move(handler); }

namespace project {

// Indexed by target kind, so the order must follow ID_cfg, ID_tlc, ID_tlx.
const char* const KindExtension[TargetCount] = {"cfg", "tlc", "tlx"};

WString Resolve(const WString& path, const WString& base)
{
    // An empty path stays empty instead of turning into the folder itself. Otherwise "main.tlc"
    // with base "/p" or "/p/" gives "/p/main.tlc".
    if (path.IsEmpty() || path[0] == '/' || base.IsEmpty()) return path;
    WString r = base;
    if (r.str().back() != '/') r += '/';
    return r + path;
}

WString FolderOf(const WString& file)
{
    // The slash is kept, so a name can be appended directly: "/p/main.tlc" has its last slash at 2
    // and gives "/p/".
    size_t slash = file.str().find_last_of('/');
    return slash == std::string::npos ? WString() : file.Substring(0, static_cast<int>(slash) + 1);
}

bool FileExists(const WString& path)
{
    // Only folders are refused here; a FIFO passes, so whoever reads the file must check its type.
    struct stat st {};
    return !path.IsEmpty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int KindOfFile(const WString& file)
{
    WString ext = WFilePath(file).GetExtension();
    if (ext.IsEmpty()) return -1;
    ext = ext.Substring(1);
    for (int k = 0; k < TargetCount; ++k)
        if (ext.CompareIgnoreCase(KindExtension[k]) == 0) return k;
    return -1;
}

}  // namespace project

using project::Resolve;

void ProjectSingle::GetTarget(WFilePath& path, int kind, bool absolute) const
{
    // Without a folder even a stored target reads as empty, also when the relative form is asked
    // for.
    if (Paths.empty() || Targets[kind].IsEmpty()) {
        path = WFilePath();
        return;
    }
    path = WFilePath(absolute ? Resolve(Targets[kind], Paths[0]) : Targets[kind]);
}

bool ProjectSingle::SetTarget(int kind, const WFilePath& file, bool nameOnly)
{
    WString text = nameOnly ? file.GetFileName() : file.GetPath();
    // Storing the same text again sends no event.
    if (!(text == Targets[kind])) {
        Targets[kind] = text;
        SetDirty(kind, true);
    }
    return false;
}

void ProjectSingle::ClearTarget(int kind)
{
    if (Targets[kind].IsEmpty()) return;
    Targets[kind] = WString();
    SetDirty(kind, true);
}

bool ProjectSingle::SetTargetsFromFiles(const WVector<WString>& files)
{
    // Files of an unknown extension are skipped; of two files of one kind the later wins.
    for (const WString& f : files) {
        int kind = project::KindOfFile(f);
        if (kind >= 0) SetTarget(kind, WFilePath(f), false);
    }
    return !IsEmpty();
}

bool ProjectSingle::IsEmpty() const
{
    return Targets[0].IsEmpty() && Targets[1].IsEmpty() && Targets[2].IsEmpty();
}

bool ProjectSingle::SetPaths(const WVector<WString>& folders)
{
    // The folders are kept even when the result is false, and only the first one is checked on
    // disk.
    Paths = folders;
    if (Paths.empty()) return false;
    struct stat st {};
    return stat(Paths[0].c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void ProjectSingle::AddPath(const WString& folder)
{
    WString f = folder;
    if (f.IsEmpty() || f.str().back() != '/') f += '/';
    Paths.push_back(f);
}

void ProjectSingle::SetSinglePath(const WString& folder) { Paths = {folder}; }

WString ProjectSingle::GetPath(int idx) const
{
    return idx >= 0 && idx < GetPathCount() ? Paths[static_cast<size_t>(idx)] : WString();
}

void ProjectSingle::GetProjectFolder(WFilePath& path) const
{
    path = Paths.empty() ? WFilePath() : WFilePath(Paths[0]);
}

void ProjectSingle::Clear()
{
    Paths.clear();
    for (int k = 0; k < TargetCount; ++k) ClearTarget(k);
}

void ProjectSingle::Assign(const ProjectSingle* other)
{
    // Empties this project first, so other must be a different object. Folders are set before
    // targets, so a handler told of a new target already finds its folder.
    Clear();
    if (!other) return;
    SetPaths(other->Paths);
    for (int k = 0; k < TargetCount; ++k) SetTarget(k, WFilePath(other->Targets[k]), false);
}

void ProjectSingle::GetProjectName(WFilePath& path, bool withFolder) const
{
    path = WFilePath();
    if (IsEmpty() || Paths.empty()) return;
    const WString& t = !Targets[ID_tlc].IsEmpty() ? Targets[ID_tlc]
                       : !Targets[ID_tlx].IsEmpty() ? Targets[ID_tlx]
                                                    : Targets[ID_cfg];
    // The name part only: the target's own subfolder is not part of the name.
    WString name = t.Substring(static_cast<int>(project::FolderOf(t).size()));
    // A dot at position 0 is no extension, so ".tlc" keeps its name. "src/main.tlc" in "/p" gives
    // "main", or "/p/main" with the folder.
    int dot = static_cast<int>(name.str().find_last_of('.'));
    if (dot > 0) name = name.Substring(0, dot);
    path = WFilePath(withFolder ? Resolve(name, Paths[0]) : name);
}

int ProjectSingle::FindFile(WFilePath& file, bool projectOnly) const
{
    int result = FileNotFound;
    WString found;
    const WString base = Paths.empty() ? WString() : Paths[0];
    for (size_t i = 0; i < Paths.size() && result == FileNotFound; ++i) {
        // Resolve leaves an absolute name alone, so such a file is found at the first folder and
        // counts as FoundInProject.
        WString candidate = Resolve(file.GetPath(), Resolve(Paths[i], base));
        if (project::FileExists(candidate)) {
            result = i == 0 ? FoundInProject : FoundInSearchPath;
            found = candidate;
        }
    }
    if (result == FileNotFound && !projectOnly) {
        for (int i = 0; i < GetIncludeCount() && result == FileNotFound; ++i) {
            WString inc = GetInclude(i);
            if (inc.IsEmpty()) continue;
            WString candidate = Resolve(file.GetPath(), Resolve(inc, base));
            if (project::FileExists(candidate)) {
                result = FoundInSearchPath;
                found = candidate;
            }
        }
    }
    if (result != FileNotFound) {
        // No write permission for anybody stands for the read-only attribute.
        struct stat st {};
        // Read-only replaces the place in the result; the caller then no longer learns whether the
        // project or a search path held the file.
        if (stat(found.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) result = FoundReadOnly;
        file = WFilePath(found);
    }
    return result;
}

int ProjectSingle::VersionIdx() const { return Setup ? GetTalixVersionIdx() : -1; }

int ProjectSingle::GetIncludeCount() const
{
    int v = VersionIdx();
    return v < 0 ? 0 : Setup->GetIncludePathCount(v);
}

WString ProjectSingle::GetInclude(int idx) const
{
    int v = VersionIdx();
    return v < 0 ? WString() : Setup->GetIncludePath(v, idx);
}

WFilePath ProjectSingle::GetCompiler() const
{
    int v = VersionIdx();
    return v < 0 ? WFilePath() : Setup->GetCompiler(v);
}

WString ProjectSingle::GetOptionsText() const
{
    int v = VersionIdx();
    return v < 0 ? WString() : Setup->GetCompilerOptions(v).Trim();
}

bool ProjectSingle::SetDirty(int kind, bool value)
{
    Dirty[kind] = value;
    EventProjectDirty ev;
    // The flag is stored before the call, so the handler already sees the new state through
    // IsDirty.
    ev.Kind = kind;
    ev.Project = this;
    if (DirtyHandler) DirtyHandler(ev);
    return true;
}

FileInfo::FileInfo(const WFilePath& path) : Path(path) { Refresh(); }

void FileInfo::Refresh()
{
    struct stat st {};
    // Any failure of stat counts as missing, and the other fields keep their earlier values; test
    // Missing before using them.
    if (stat(Path.c_str(), &st) != 0) {
        Missing = 1;
        return;
    }
    Missing = 0;
    Device = st.st_dev;
    Inode = st.st_ino;
    Mode = static_cast<uint16_t>(st.st_mode);
    Links = static_cast<int16_t>(st.st_nlink);
    User = st.st_uid;
    Group = static_cast<int16_t>(st.st_gid);
    Special = st.st_rdev;
    Size = st.st_size;
    AccessTime = static_cast<int32_t>(st.st_atime);
    ModifyTime = static_cast<int32_t>(st.st_mtime);
    ChangeTime = static_cast<int32_t>(st.st_ctime);
}
