// The project record: targets, folders, names, finding files, change reports.
#include "fixture.h"

#include <unistd.h>

using ProjectModel = ProjectFixture;

TEST_F(ProjectModel, TargetsNeedASearchPathAndResolveAgainstTheFirst)
{
    P.SetTarget(ID_tlc, WFilePath("main.tlc"), false);
    P.SetTarget(ID_cfg, WFilePath("../common/hw.cfg"), false);
    P.SetTarget(ID_tlx, WFilePath("/abs/out/prog.tlx"), false);
    // The targets were set before any search path, so they read as empty. They are kept all the
    // same: once a path is set below, the same values appear without another SetTarget.
    for (int k : {ID_cfg, ID_tlc, ID_tlx}) {
        EXPECT_EQ(Target(P, k), "") << k;
        EXPECT_EQ(Target(P, k, true), "") << k;
    }
    EXPECT_EQ(Name(P, false), "");
    P.SetSinglePath("/p/");
    struct Case {
        int kind;
        const char* stored;
        const char* absolute;
    } cases[] = {
        {ID_tlc, "main.tlc", "/p/main.tlc"},
        {ID_cfg, "../common/hw.cfg", "/p/../common/hw.cfg"},
        {ID_tlx, "/abs/out/prog.tlx", "/abs/out/prog.tlx"},
    };
    // A relative target is simply appended to the first path, and "../" is not resolved: "/p/" and
    // "../common/hw.cfg" give "/p/../common/hw.cfg". An absolute target ignores the path.
    for (const auto& c : cases) {
        EXPECT_EQ(Target(P, c.kind), c.stored);
        EXPECT_EQ(Target(P, c.kind, true), c.absolute);
    }
}

TEST_F(ProjectModel, EveryChangeOfATargetIsReportedOnce)
{
    P.SetSinglePath("/p/");
    struct Step {
        const char* file;
        bool nameOnly;
        const char* stored;
        size_t events;   // reports so far
    } steps[] = {
        {"main.tlc", false, "main.tlc", 1},
        {"main.tlc", false, "main.tlc", 1},       // the same text: nothing
        {"Main.tlc", false, "Main.tlc", 2},       // a change of case is a change
        {"/q/x.tlc", true, "x.tlc", 3},
        {"/q/x.tlc", false, "/q/x.tlc", 4},
    };
    // The steps build on each other, since each is compared with the target left by the one
    // before. With nameOnly the folder is cut off, so "/q/x.tlc" is stored as "x.tlc", and storing
    // the full path afterwards is a change again.
    for (const auto& s : steps) {
        P.SetTarget(ID_tlc, WFilePath(s.file), s.nameOnly);
        EXPECT_EQ(Target(P, ID_tlc), s.stored) << s.file;
        EXPECT_EQ(Log.Events.size(), s.events) << s.file;
    }
    EXPECT_EQ(Log.Events.back(), std::make_pair(int(ID_tlc), &P));
    EXPECT_TRUE(P.IsDirty(ID_tlc));
    EXPECT_FALSE(P.IsDirty(ID_cfg));
    P.ClearTarget(ID_cfg);   // already empty
    EXPECT_EQ(Log.Events.size(), 4u);
    P.ClearTarget(ID_tlc);
    EXPECT_EQ(Log.Events.size(), 5u);
    EXPECT_TRUE(P.IsEmpty());

    // Assign clears all three and sets all three: six reports, none for the link.
    ProjectSingle other, next;
    other.SetSinglePath("/o/");
    // All three kinds are filled in both projects, so that each clear and each set in Assign is a
    // real change and gets reported.
    for (int k : {ID_cfg, ID_tlc, ID_tlx}) {
        other.SetTarget(k, WFilePath(std::string("o.") + project::KindExtension[k]), false);
        P.SetTarget(k, WFilePath(std::string("p.") + project::KindExtension[k]), false);
    }
    other.SetNext(&next);
    // Drops the reports made while preparing, so that only those from Assign are counted.
    Log.Events.clear();
    P.Assign(&other);
    ASSERT_EQ(Log.Events.size(), 6u);
    std::vector<int> kinds;
    for (auto& e : Log.Events) kinds.push_back(e.first);
    // All kinds are cleared before the first one is set; clearing and setting kind by kind would
    // give 0, 0, 1, 1, 2, 2.
    EXPECT_EQ(kinds, (std::vector<int> {0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(P.GetNext(), nullptr);
    EXPECT_EQ(P.GetPath(0).str(), "/o/");
    EXPECT_EQ(Target(P, ID_tlx), "o.tlx");
}

TEST_F(ProjectModel, FilesBecomeTargetsByTheirExtension)
{
    P.SetSinglePath("/p/");
    EXPECT_FALSE(P.SetTargetsFromFiles({"", "notes.txt", "noext"}));
    // One usable file is enough for true. The extension decides the kind regardless of letter case
    // and position in the list, and the name is stored as it was spelled.
    EXPECT_TRUE(P.SetTargetsFromFiles({"a.CFG", "", "b.txt", "sub/c.Tlx"}));
    EXPECT_EQ(Target(P, ID_cfg), "a.CFG");
    EXPECT_EQ(Target(P, ID_tlc), "");
    EXPECT_EQ(Target(P, ID_tlx), "sub/c.Tlx");
}

TEST_F(ProjectModel, TheNameComesFromTheMainSourceElseTheExecutableElseTheConfiguration)
{
    struct Case {
        const char *cfg, *tlc, *tlx, *name, *withFolder;
    } cases[] = {
        {"hw.cfg", "main.tlc", "other.tlx", "main", "/p/main"},
        {"hw.cfg", "", "out/prog.tlx", "prog", "/p/prog"},   // the target's subfolder is not part of it
        {"../c/hw.cfg", "", "", "hw", "/p/hw"},
        {"", "my.proj.tlc", "", "my.proj", "/p/my.proj"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        ProjectSingle p;
        p.SetSinglePath("/p/");
        // An empty string is skipped, which leaves that kind without a target.
        p.SetTargetsFromFiles({c.cfg, c.tlc, c.tlx});
        EXPECT_EQ(Name(p, false), c.name) << c.tlc << c.tlx;
        // The folder is the first search path, not the target's own: "../c/hw.cfg" gives "/p/hw".
        // Only the last extension is cut, so "my.proj.tlc" keeps "my.proj".
        EXPECT_EQ(Name(p, true), c.withFolder) << c.tlc << c.tlx;
    }
}

TEST_F(ProjectModel, SearchPaths)
{
    P.AddPath("/src");
    P.AddPath("/lib/");
    P.AddPath("rel");
    EXPECT_EQ(P.GetPathCount(), 3);
    EXPECT_EQ(P.GetPath(0).str(), "/src/");
    EXPECT_EQ(P.GetPath(1).str(), "/lib/");
    EXPECT_EQ(P.GetPath(2).str(), "rel/");
    // Unlike AddPath, SetSinglePath replaces the whole list and adds no '/', so the caller has to
    // supply it.
    P.SetSinglePath("as/is");
    EXPECT_EQ(P.GetPathCount(), 1);
    EXPECT_EQ(P.GetPath(0).str(), "as/is");
    EXPECT_FALSE(P.SetPaths({}));
    EXPECT_EQ(P.GetPathCount(), 0);
    // In these calls the result follows the first path, the project folder: an existing one gives
    // true even with "/nowhere/" behind it, while a missing one gives false although the second
    // exists.
    EXPECT_TRUE(P.SetPaths({WString(Folder("proj")), "/nowhere/"}));
    EXPECT_FALSE(P.SetPaths({WString(Dir / "missing/"), WString(Folder("proj"))}));
    EXPECT_EQ(P.GetPathCount(), 2);   // replaced all the same
}

TEST_F(ProjectModel, FindFileLooksInTheProjectThenItsPathsThenTheIncludeFolders)
{
    std::string proj = Folder("proj");
    Touch("proj/both.tli");
    Touch("inc/both.tli");
    std::string onlyInc = Touch("inc/only.tli");
    // Write permission is the only thing that separates only.tli from w.tli, and it decides
    // between FoundReadOnly and FoundInSearchPath.
    ASSERT_EQ(chmod(onlyInc.c_str(), 0444), 0);
    std::string inSub = Touch("sub/s.tli");
    std::string writable = Touch("inc/w.tli");
    P.SetPaths({WString(proj), "../sub/"});   // a relative path is taken from the project folder
    // Include folders are also taken relative to the project folder, and a missing '/' is added:
    // "../inc" gives proj + "../inc/only.tli".
    S.IncludePath[Version] = {"", "../inc"};  // an empty entry is skipped
    struct Case {
        const char* file;
        bool projectOnly;
        int result;
        std::string found;   // empty: unchanged
    } cases[] = {
        {"both.tli", false, FoundInProject, proj + "both.tli"},
        {"s.tli", false, FoundInSearchPath, proj + "../sub/s.tli"},
        {"only.tli", false, FoundReadOnly, proj + "../inc/only.tli"},
        {"w.tli", false, FoundInSearchPath, proj + "../inc/w.tli"},
        {"only.tli", true, FileNotFound, ""},
        {"missing.tli", false, FileNotFound, ""},
        {inSub.c_str(), true, FoundInProject, inSub},   // an absolute name is taken as it is
    };
    for (const auto& c : cases) {
        // A new path for each case, because FindFile replaces it with the full name when it finds
        // the file and leaves it alone otherwise.
        WFilePath f(c.file);
        EXPECT_EQ(P.FindFile(f, c.projectOnly), c.result) << c.file;
        EXPECT_EQ(f.GetPath().str(), c.found.empty() ? std::string(c.file) : c.found) << c.file;
    }
}

TEST_F(ProjectModel, FileInfoKeepsTheLastStatusOfAFileThatWent)
{
    std::string path = Touch("f.tlc", "12345");
    FileInfo info{WFilePath(path)};
    EXPECT_EQ(info.Missing, 0);
    EXPECT_EQ(info.Size, 5);
    EXPECT_NE(info.ModifyTime, 0);
    ASSERT_EQ(unlink(path.c_str()), 0);
    // Refresh only marks the file as missing; the size of 5 from the earlier read stays.
    info.Refresh();
    EXPECT_EQ(info.Missing, 1);
    EXPECT_EQ(info.Size, 5);
    FileInfo none{WFilePath(Dir / "none")};
    EXPECT_EQ(none.Missing, 1);
    // Without an earlier status to keep, the size is 0.
    EXPECT_EQ(none.Size, 0);
}
