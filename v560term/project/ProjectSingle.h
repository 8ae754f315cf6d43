// The terminal's project: up to three target files, the folders its sources
// are searched in, and the change report that the main form follows.
#pragma once

#include <cstdint>
#include <functional>
#include <sys/types.h>

#include "wlib/WFilePath.h"
#include "wlib/string.h"

class Settings;
class ProjectSingle;

// Target kinds, used as indexes.
enum : int { ID_cfg = 0, ID_tlc = 1, ID_tlx = 2 };
inline constexpr int TargetCount = 3;

// Sent, synchronously, for every change of a target.
struct EventProjectDirty {
    int Kind = 0;
    ProjectSingle* Project = nullptr;
};
// The main form's handler of "ProjectSingleDirtyEvent"; null: nobody listens.
using ProjectDirtyHandler = std::function<void(EventProjectDirty&)>;
void SetProjectDirtyHandler(ProjectDirtyHandler handler);

// FindFile results.
enum : int { FoundInProject = 0, FoundInSearchPath = 1, FoundReadOnly = 2, FileNotFound = 3 };

class ProjectSingle : public WObject {
public:
    ProjectSingle() = default;
    ~ProjectSingle() override = default;

    void GetTarget(WFilePath& path, int kind, bool absolute) const;
    bool SetTarget(int kind, const WFilePath& file, bool nameOnly);
    void ClearTarget(int kind);
    bool SetTargetsFromFiles(const WVector<WString>& files);
    bool IsEmpty() const;

    bool SetPaths(const WVector<WString>& folders);
    void AddPath(const WString& folder);
    void SetSinglePath(const WString& folder);
    int GetPathCount() const { return static_cast<int>(Paths.size()); }
    WString GetPath(int idx) const;
    void ClearPaths() { Paths.clear(); }
    void GetProjectFolder(WFilePath& path) const;

    void Clear();
    void Assign(const ProjectSingle* other);
    void GetProjectName(WFilePath& path, bool withFolder) const;
    // file: a name or path as an include names it; replaced by the full path when found.
    int FindFile(WFilePath& file, bool projectOnly) const;

    // What the current TALIX version of the settings gives.
    int GetIncludeCount() const;
    WString GetInclude(int idx) const;
    WFilePath GetCompiler() const;
    WString GetOptionsText() const;   // blanks at both ends removed

    bool SetDirty(int kind, bool value);
    bool IsDirty(int kind) const { return Dirty[kind]; }
    bool GetPathsChanged() const { return PathsChanged; }
    void SetPathsChanged(bool on) { PathsChanged = on; }

    ProjectSingle* GetNext() const { return Next; }
    void SetNext(ProjectSingle* next) { Next = next; }
    void SetSettings(Settings* settings) { Setup = settings; }
    Settings* GetSettings() const { return Setup; }

    // ---- the compiler's command line ----
    WString GetCompilerFlags() const;
    WString GetAsmListingFlags() const;
    WString GetCodeListingFlags() const;
    WString GetCompilerIncludes() const;
    void SplitOptions(WVector<WString>& fmt, WVector<WString>& cmds) const;
    bool EvaluateOptions(WString& text) const;
    bool Make(WString& output, int& exitCode);
    bool MakeAsmListing(WString& output, int& exitCode);
    bool MakeCodeListing(WString& output, int& exitCode);
    // Whether the controller is of the next generation; the main form sets it.
    static bool (*IsNextGen)();

    // ---- the makefile ----
    // True when the file was written; message tells either way.
    // error: where given, the reason of a failure (an errno value), else 0.
    bool WriteMakefile(WString& message, int* error = nullptr) const;
    WFilePath GetMakefilePath() const;

private:
    bool RunCompiler(const WString& flags, bool withMakefile, WString& output, int& exitCode);
    int VersionIdx() const;

    WVector<WString> Paths;
    WString Targets[TargetCount];
    ProjectSingle* Next = nullptr;
    Settings* Setup = nullptr;
    bool PathsChanged = false;
    bool Dirty[TargetCount] = {false, false, false};
};

// A file's status as the build views compare it.
class FileInfo {
public:
    explicit FileInfo(const WFilePath& path);
    void Refresh();

    WFilePath Path;
    int Missing = 0;
    dev_t Device = 0;
    ino_t Inode = 0;
    uint16_t Mode = 0;
    int16_t Links = 0;
    uid_t User = 0;
    int16_t Group = 0;
    dev_t Special = 0;
    off_t Size = 0;
    int32_t AccessTime = 0, ModifyTime = 0, ChangeTime = 0;
};

// Path helpers of the project (host paths, '/' only).
namespace project {
// path itself when absolute, else path appended to the folder base.
WString Resolve(const WString& path, const WString& base);
// The folder of a file, ending with '/'; "" without one.
WString FolderOf(const WString& file);
bool FileExists(const WString& path);
// The extension without its dot, as the kinds are told apart ("" without one).
int KindOfFile(const WString& file);
extern const char* const KindExtension[TargetCount];
}  // namespace project
