// Shared pieces of the project tests: a private folder, settings of one TALIX
// version, and a log of the change reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "testkit/TempDir.h"
#include "v560term/base/settings.h"
#include "v560term/base/talixvers.h"
#include "v560term/project/ProjectSingle.h"

// Collects each dirty report as a kind and project pair while the object lives. The handler
// captures this, so a log must not be copied or moved while its handler is installed.
struct DirtyLog {
    std::vector<std::pair<int, ProjectSingle*>> Events;
    DirtyLog()
    {
        SetProjectDirtyHandler([this](EventProjectDirty& e) { Events.push_back({e.Kind, e.Project}); });
    }
    // Clears the handler rather than putting an earlier one back, so two logs alive at once would
    // disturb each other.
    ~DirtyLog() { SetProjectDirtyHandler(nullptr); }
};

// Bridge sockets go into a private folder of the test, not the user's.
struct PrivateRuntimeDir {
    testkit::TempDir Dir {"v560run"};
    std::string Old;
    bool Had = false;
    PrivateRuntimeDir()
    {
        const char* v = std::getenv("XDG_RUNTIME_DIR");
        // Tells a variable that was unset from one set to an empty text; the destructor restores
        // the two cases differently.
        Had = v != nullptr;
        if (v) Old = v;
        setenv("XDG_RUNTIME_DIR", Dir.Path().c_str(), 1);
    }
    ~PrivateRuntimeDir()
    {
        if (Had) setenv("XDG_RUNTIME_DIR", Old.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
    }
};

class ProjectFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetTalixVersion(6, 0);
        Version = GetTalixVersionIdx();
        // The index is used on the settings arrays just below, so a negative one has to end SetUp
        // here.
        ASSERT_GE(Version, 0);
        S.IncludePath[Version].clear();
        S.CompilerOptions[Version] = "";
        P.SetSettings(&S);
    }
    // The folder inside the private one, made on the way, ending with '/'.
    std::string Folder(const std::string& name)
    {
        std::string f = Dir / name;
        std::filesystem::create_directories(f);
        return f + "/";
    }
    std::string Touch(const std::string& name, const std::string& text = "")
    {
        std::string path = Dir / name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string Slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened gives an empty string, the same as an empty file.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testkit::TempDir Dir {"v560project"};
    Settings S;
    int Version = -1;
    DirtyLog Log;
    // Declared last and so destroyed first, while S and the handler of Log still exist.
    ProjectSingle P;
};

inline std::string Target(const ProjectSingle& p, int kind, bool absolute = false)
{
    WFilePath t;
    p.GetTarget(t, kind, absolute);
    return t.GetPath().str();
}

inline std::string Name(const ProjectSingle& p, bool withFolder)
{
    WFilePath n;
    p.GetProjectName(n, withFolder);
    return n.GetPath().str();
}
