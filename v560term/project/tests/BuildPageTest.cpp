// The Build page offscreen: the source list with its sort orders and size
// texts, the include scan, compiles with our tlc through the bridge, the
// viewer following changes, copying the files, and find in project.
#include "fixture.h"

#include "compiler/predefnames.h"

#include <sys/stat.h>
#include <utime.h>

#include "v560term/base/IniFile.h"
#include "v560term/base/JTextBox.h"
#include "v560term/project/CmdInterface.h"
#include "v560term/project/FileListView.h"
#include "v560term/project/FormGrep.h"
#include "v560term/project/ProjectCreator.h"
#include "v560term/project/TabFormBuilder.h"
#include "wlib/WProcess.h"
#include "wlib/testing.h"

using namespace wlib::testing;

namespace {
const WControlSpec NoControls[] = {{1, WKind::Label, "label_x", "", 0, 0, 10, 10}};
class HostForm : public WForm {
public:
    HostForm() : WForm(Spec()) {}
    static WFormSpec Spec()
    {
        WFormSpec s;
        s.resource = "ID_Host";
        s.name = "Host";
        s.caption = "Host";
        s.w = 300;
        s.h = 200;
        s.controls = NoControls;
        return s;
    }
};

std::vector<std::string> Column(FileListView& l, int column)
{
    std::vector<std::string> out;
    for (int r = 0; r < l.GetCount(); ++r) out.push_back(l.GetList()->GetItemText(r, column).str());
    return out;
}

void SetTime(const std::string& path, time_t t)
{
    struct utimbuf u {t, t};
    utime(path.c_str(), &u);
}
}  // namespace

class FileList : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
        setenv("TZ", "GMT0", 1);
        tzset();
        ASSERT_TRUE(Host.Create());
        ASSERT_TRUE(L.Create(&Host));
        L.Move(0, 0, 450, 150);
    }
    std::string File(const std::string& name) { return Dir.Write(name, "x"); }
    testkit::TempDir Dir{"v560flv"};
    HostForm Host;
    FileListView L;
};

TEST_F(FileList, RowsShowTheirColumnsAndTotal)
{
    L.AddFile(WString(File("b/Zeta.tli")), 1, 0, 1023);
    L.AddFile(WString(File("a/alpha.tlc")), 0, 365 * 86400 + 3600 + 60, 4096);
    EXPECT_EQ(Column(L, 0), (std::vector<std::string>{"Zeta.tli", "alpha.tlc"}));
    EXPECT_EQ(Column(L, 1), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(Column(L, 2), (std::vector<std::string>{"0 K", "4 K"}));
    EXPECT_EQ(Column(L, 3), (std::vector<std::string>{Dir / "b/", Dir / "a/"}));
    EXPECT_EQ(Column(L, 4), (std::vector<std::string>{"", "01.01.1971 01:01"}));
    EXPECT_EQ(L.GetItemImage(0), 1);
    EXPECT_EQ(L.GetTotalSize(), 1023 + 4096);
    // A changed file renews its columns; an unchanged one reports no change.
    EXPECT_TRUE(L.UpdateItemInfo(0, 86400, 2048));
    EXPECT_FALSE(L.UpdateItemInfo(0, 86400, 2048));
    EXPECT_EQ(L.GetList()->GetItemText(0, 2).str(), "2 K");
    EXPECT_EQ(L.GetList()->GetItemText(0, 4).str(), "02.01.1970 00:00");
    // A file that is not there makes the total undefined.
    L.AddFile(WString(Dir / "gone.tli"), 3, 0, 0);
    EXPECT_EQ(L.GetTotalSize(), -1);
    L.Clear();
    EXPECT_EQ(L.GetCount(), 0);
    L.AddFile(WString(File("c.tli")), 0, 0, 1);
    EXPECT_EQ(Column(L, 1), std::vector<std::string>{"0"});
    L.SetColumnText(3, "Original Path");
    EXPECT_EQ(L.GetList()->GetColumnText(3).str(), "Original Path");
}

TEST_F(FileList, FiveSortOrdersAndTheDirectionToggle)
{
    L.AddFile(WString(File("m/beta.tli")), 0, 300, 4000000000u);
    L.AddFile(WString(Dir / "z/missing.tli"), 3, 0, 0);
    L.AddFile(WString(File("a/Alpha.tli")), 0, 100, 1);
    L.AddFile(WString(File("m/gamma.tlc")), 0, 200, 70000);
    ASSERT_EQ(L.GetViewMode(), 1);
    struct Step {
        int key;
        std::vector<std::string> names;
        int direction;
    } steps[] = {
        {FileListView::SortName, {"Alpha.tli", "beta.tli", "gamma.tlc", "missing.tli"}, 1},
        {FileListView::SortName, {"missing.tli", "gamma.tlc", "beta.tli", "Alpha.tli"}, -1},
        // Sizes beyond 2^31 still sort as sizes.
        {FileListView::SortSize, {"missing.tli", "Alpha.tli", "gamma.tlc", "beta.tli"}, 1},
        {FileListView::SortPath, {"Alpha.tli", "beta.tli", "gamma.tlc", "missing.tli"}, 1},
        {FileListView::SortPath, {"missing.tli", "gamma.tlc", "beta.tli", "Alpha.tli"}, -1},
        {FileListView::SortDate, {"missing.tli", "Alpha.tli", "gamma.tlc", "beta.tli"}, 1},
        {FileListView::SortOrder, {"beta.tli", "missing.tli", "Alpha.tli", "gamma.tlc"}, 1},
        {-1, {"beta.tli", "missing.tli", "Alpha.tli", "gamma.tlc"}, 1},
        {FileListView::SortOrder, {"gamma.tlc", "Alpha.tli", "missing.tli", "beta.tli"}, -1},
        {-1, {"gamma.tlc", "Alpha.tli", "missing.tli", "beta.tli"}, -1},
        {7, {"gamma.tlc", "Alpha.tli", "missing.tli", "beta.tli"}, 1},
    };
    for (const auto& s : steps) {
        L.Sort(s.key);
        EXPECT_EQ(Column(L, 0), s.names) << s.key;
        EXPECT_EQ(L.GetSortDirection(), s.direction) << s.key;
    }
    // Outside the details view the same key again stays ascending.
    L.SetViewMode(0);
    L.Sort(FileListView::SortName);
    L.Sort(FileListView::SortName);
    EXPECT_EQ(Column(L, 0), (std::vector<std::string>{"Alpha.tli", "beta.tli", "gamma.tlc", "missing.tli"}));
    // Each row's data moved with it.
    EXPECT_EQ(L.GetItemPath(3).str(), Dir / "z/missing.tli");
    EXPECT_EQ(L.GetItemImage(3), 3);
}

TEST_F(FileList, ClicksTellTheRowsPathAndSelectionChangesCountAsClicks)
{
    L.AddFile(WString(File("one.tli")), 0, 5, 1);
    L.AddFile(WString(File("two.tli")), 0, 6, 1);
    std::vector<std::string> clicks, doubles;
    L.ClickEvent.Bind([&](WObject*, FLVEventData* d) { clicks.push_back(d->Path.str()); return false; }, this);
    L.DoubleClickEvent.Bind([&](WObject*, FLVEventData* d) { doubles.push_back(d->Path.str()); return false; }, this);
    L.SelectItem(1);
    EXPECT_EQ(clicks, std::vector<std::string>{Dir / "two.tli"});
    // In the details view only the name column counts.
    L.GetList()->ClickCell(0, 2);
    EXPECT_EQ(clicks.size(), 2u);   // the selection moved to row 0
    L.GetList()->ClickCell(0, 2);
    EXPECT_EQ(clicks.size(), 2u);
    L.GetList()->ClickCell(0, 0);
    EXPECT_EQ(clicks.back(), Dir / "one.tli");
    EXPECT_EQ(L.GetText().str(), Dir / "one.tli");
    EXPECT_TRUE(doubles.empty());
}

// ---- the page ----------------------------------------------------------------------------------

class BuildPage : public ProjectFixture {
protected:
    void SetUp() override
    {
        ProjectFixture::SetUp();
        App();
        SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
        CmdInterface::SetBridgeFolder(V560CIF_FOLDER);
        S.Compiler[Version] = WFilePath(WString(TLC_PATH));
        Proj = Folder("proj");
        P.SetSinglePath(WString(Proj));
        BuildPageHost h;
        h.EnableBuildCommands = [this](bool on) { Enabled.push_back(on); };
        h.OpenProjectFile = [this](const WString& p, int kind) { Opened.push_back({p.str(), kind}); };
        h.EditFile = [this](const WString& p, int line) {
            Edited.push_back({p.str(), line});
            return std::filesystem::exists(p.str());
        };
        h.MissingFileDialog = [this](WString&) { ++MissingAsked; return -1; };
        Page.SetHost(h);
        ASSERT_TRUE(Page.Create());
        Page.Move(0, 0, 640, 480);
        Page.Show(true);
    }
    void TearDown() override { CmdInterface::SetBridgeFolder(""); }
    std::string Src(const std::string& name, const std::string& text) { return Touch("proj/" + name, text); }
    void Main(const std::string& text)
    {
        Src("main.tlc", text);
        P.SetTarget(ID_tlc, WFilePath("main.tlc"), false);
    }
    std::vector<std::string> Listed()
    {
        std::vector<std::string> out;
        FileListView* l = Page.GetFileList();
        for (int r = 0; r < l->GetCount(); ++r) out.push_back(l->GetItem(r, false).str());
        return out;
    }
    std::string Status() { return Page.GetStatusLabel()->GetText().str(); }
    std::string Caption() { return Page.GetCaptionLabel()->GetText().str(); }

    std::string Proj;
    PrivateRuntimeDir Runtime;
    TabFormBuilder Page;
    std::vector<bool> Enabled;
    std::vector<std::pair<std::string, int>> Opened, Edited;
    int MissingAsked = 0;
};

TEST_F(BuildPage, ScanListsSourcesDepthFirstAndEndsIncludeCycles)
{
    std::string a = "{ first } INCLUDE \"inc1\";\nINCLUDE \"sub\\inc2\";\n";
    std::string i1 = "include \"inc3.tli\"; { include \"commented\" }\n";
    std::string i3 = "CONST c = 1;\n";
    std::string i2 = "INCLUDE \"main.tlc\";\n";   // back to the main source: a cycle
    Main(a);
    Src("inc1.tli", i1);
    Src("inc3.tli", i3);
    Src("sub/inc2.tli", i2);
    chmod((Proj + "inc3.tli").c_str(), 0444);
    Page.SetProject(&P);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"main.tlc", "inc1.tli", "inc3.tli", "inc2.tli", "main.tlc"}));
    FileListView* l = Page.GetFileList();
    EXPECT_EQ(l->GetItemPath(3).str(), Proj + "sub/inc2.tli");
    std::vector<int> images;
    for (int r = 0; r < l->GetCount(); ++r) images.push_back(l->GetItemImage(r));
    EXPECT_EQ(images, (std::vector<int>{0, 0, 2, 0, 0}));
    size_t total = 2 * a.size() + i1.size() + i3.size() + i2.size();
    ASSERT_LT(total, 1024u);
    EXPECT_EQ(Status(), "5 Objects - " + std::to_string(total) + " Bytes");
    EXPECT_EQ(Caption(), Proj + "main.tlc");
    EXPECT_TRUE(Page.IsBuildEnabled());
    EXPECT_EQ(Enabled.back(), true);
    EXPECT_EQ(Page.GetPathBar()->GetText().str(), "Project Specific Paths (1)");
    time_t newest = 0;
    SetTime(Proj + "inc1.tli", 5000);
    EXPECT_TRUE(Page.GetNewestSourceTime(newest));
    EXPECT_GT(newest, 5000);

    // A missing include is listed as not found, unscanned, and the size is undefined.
    chmod((Proj + "inc3.tli").c_str(), 0644);
    Src("inc3.tli", "INCLUDE \"nowhere\";");
    Page.ScanSources();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"main.tlc", "inc1.tli", "inc3.tli", "nowhere.tli", "inc2.tli",
                                                  "main.tlc"}));
    EXPECT_EQ(l->GetItemImage(3), 3);
    EXPECT_EQ(Status(), "6 Objects - Size Undefined");
    EXPECT_FALSE(Page.GetNewestSourceTime(newest));
    // A click on it asks the missing-file question; Cancel leaves it listed.
    l->SelectItem(3);
    EXPECT_EQ(MissingAsked, 1);
    EXPECT_EQ(Listed().size(), 6u);
}

TEST_F(BuildPage, SourcesIncludingEachOtherOverAndOverStopAtTheRowLimit)
{
    // Each level includes the next twice: 2^20 rows unless the list stops.
    Main("INCLUDE \"l1\"; INCLUDE \"l1\";");
    for (int i = 1; i < 20; ++i)
        Src("l" + std::to_string(i) + ".tli",
            "INCLUDE \"l" + std::to_string(i + 1) + "\"; INCLUDE \"l" + std::to_string(i + 1) + "\";");
    Src("l20.tli", "");
    DialogScript script;
    script.ExpectBox("Error", "Too many included files");
    Page.SetProject(&P);
    EXPECT_EQ(Page.GetFileList()->GetCount(), TabFormBuilder::MaxSourceRows);
    EXPECT_EQ(Listed()[0], "main.tlc");
    EXPECT_EQ(Listed()[20], "l20.tli");
}

TEST_F(BuildPage, WithoutAMainSourceTheListIsEmptyAndBuildingOff)
{
    Page.SetProject(&P);
    EXPECT_EQ(Page.GetFileList()->GetCount(), 0);
    EXPECT_EQ(Status(), "0 Objects - 0 Bytes");
    EXPECT_FALSE(Page.IsBuildEnabled());
    EXPECT_FALSE(Page.GetToolBar()->IsEnabled(100));
    EXPECT_FALSE(Page.GetToolBar()->IsEnabled(109));
    // A main source that is not there is still listed, as not found.
    P.SetTarget(ID_tlc, WFilePath("absent.tlc"), false);
    Page.ScanSources();
    EXPECT_EQ(Listed(), std::vector<std::string>{"absent.tlc"});
    EXPECT_EQ(Caption(), Proj + "absent.tlc not found");
    EXPECT_FALSE(Page.IsBuildEnabled());
    EXPECT_EQ(MissingAsked, 0);   // the scan itself asks nothing
}

TEST_F(BuildPage, CompilesWithOurCompilerThroughTheBridge)
{
    const std::string clean = "PROGRAM Small;\nCONFIG VERSION = $62333031;\nINCLUDE \"part\";\nVAR x: INTEGER;\n"
                              "BEGIN\n  x := Start;\n  x := x + 1;\n  IF x > 2 THEN\n    x := 0;\nEND.\n";
    Src("part.tli", "CONST Start: INTEGER = 1;\n");
    Main(clean);
    Page.SetProject(&P);
    {
        DialogScript script;
        ASSERT_TRUE(Page.compile(0));
        EXPECT_EQ(Caption(), "Compiled Ok.");
        EXPECT_EQ(Status().substr(0, 12), "2 Objects - ");
        EXPECT_FALSE(Page.IsErrorListShown());
        ASSERT_EQ(Opened.size(), 1u);
        EXPECT_EQ(Opened[0], std::make_pair(Proj + "main.tlx", int(ID_tlx)));
        EXPECT_TRUE(std::filesystem::exists(Proj + "main.tlx"));
        EXPECT_TRUE(std::filesystem::exists(Proj + "make_main.cmd"));
    }
    // An error on line 7: the error list in front, the viewer at that line.
    std::string broken = clean;
    broken.replace(broken.find("x + 1"), 5, "x + ");
    Main(broken);
    Opened.clear();
    ASSERT_TRUE(Page.compile(0));
    EXPECT_EQ(Status(), "Compilation failed");
    EXPECT_TRUE(Page.IsErrorListShown());
    WListView* errors = Page.GetErrorList();
    ASSERT_EQ(errors->GetCount(), 1);
    EXPECT_EQ(errors->GetItemText(0, 0).str(), "main.tlc");
    EXPECT_EQ(errors->GetItemText(0, 1).str(), "7");
    EXPECT_EQ(errors->GetItemText(0, 2).str().substr(0, 6), "Error ");
    EXPECT_EQ(errors->GetItemImage(0), 0);
    EXPECT_EQ(Page.GetViewer()->GetFileName().GetPath().str(), Proj + "main.tlc");
    EXPECT_EQ(Page.GetViewer()->GetCurrentLine(), 7);
    EXPECT_TRUE(Opened.empty());
    // A double click on the row opens the editor at the line.
    Page.OnErrorDoubleClick(0);
    ASSERT_EQ(Edited.size(), 1u);
    EXPECT_EQ(Edited[0], std::make_pair(Proj + "main.tlc", 7));
    // A rescan brings the file list back.
    Page.ScanSources();
    EXPECT_FALSE(Page.IsErrorListShown());

    // A command line the compiler refuses (exit 255) is no success and opens nothing.
    Main(clean);
    S.CompilerOptions[Version] = "-w9";
    ASSERT_TRUE(Page.compile(0));
    EXPECT_EQ(Caption(), "Unknown compiler return code 255");
    EXPECT_TRUE(Opened.empty());
    S.CompilerOptions[Version] = "";

    // Without the bridge the call fails and says so.
    testkit::TempDir empty("v560nobridge");
    CmdInterface::SetBridgeFolder(WString(empty.Path()));
    ASSERT_TRUE(Page.compile(0));
    EXPECT_EQ(Caption(), "Compiler call failed");
    EXPECT_NE(Page.GetViewer()->GetPlainText().str().find("V560CIF"), std::string::npos);
}

// ---- the compiler places of the TALIX versions -----------------------------------------------

namespace {
bool NextGenController = false;
bool AskNextGen() { return NextGenController; }
}  // namespace

// A new project made from the terminal's own template, made with the settings' defaults of a
// TALIX version row: the compiler and the include folder "talix.N/" in the program folder.
class NewProject : public BuildPage {
protected:
    void SetUp() override
    {
        BuildPage::SetUp();
        ProjectSingle::IsNextGen = AskNextGen;
        NextGenController = false;
    }
    void TearDown() override
    {
        ProjectSingle::IsNextGen = nullptr;
        IniResetForProgramFolder("");
        BuildPage::TearDown();
    }
    // The defaults of a program in FOLDER (empty: the test's own, as the terminal's is the
    // build tree's bin/) for every row.
    void Defaults(const std::string& folder = "")
    {
        IniResetForProgramFolder(WString(folder));
        const Settings d;
        for (int i = 0; i < TalixVersionCount; ++i) {
            S.Compiler[i] = d.Compiler[i];
            S.IncludePath[i] = d.IncludePath[i];
            S.CompilerOptions[i] = "";
        }
    }
    // File/New/Project NAME into FOLDER, then Make with the row VERSION, HW.
    void MakeNew(const std::string& folder, uint32_t version, uint32_t hw, const std::string& name = "fresh")
    {
        ASSERT_TRUE(SetTalixVersion(version, hw));
        {
            DialogScript script;
            script.ExpectFile().Answer(WString(folder + name));
            ProjectCreator creator;
            ASSERT_TRUE(creator.CreateProject());
        }
        P.SetSinglePath(WString(folder));
        P.SetTarget(ID_tlc, WFilePath(WString(name + ".tlc")), false);
        Page.SetProject(&P);
        Opened.clear();
        DialogScript script;
        ASSERT_TRUE(Page.compile(0));
    }
    // The new project was built: its one warning listed (a program without CONFIG VERSION),
    // and an executable of format "103" for the V560 target (flags bit 0 set) or the next
    // generation (clear) opened.
    void ExpectBuilt(const std::string& folder, bool nextGen, const std::string& name = "fresh")
    {
        EXPECT_EQ(Status(), "Compiled with 1 warning(s).") << Viewed();
        WListView* errors = Page.GetErrorList();
        ASSERT_EQ(errors->GetCount(), 1);
        EXPECT_EQ(errors->GetItemText(0, 0).str(), name + ".tlc");
        EXPECT_EQ(errors->GetItemText(0, 2).str(), "Warning 17");
        EXPECT_EQ(errors->GetItemText(0, 3).str(), "VERSION directive missing");
        EXPECT_EQ(Opened, (std::vector<std::pair<std::string, int>>{{folder + name + ".tlx", int(ID_tlx)}}));
        std::string tlx = Slurp(folder + name + ".tlx");
        ASSERT_GE(tlx.size(), 192u);
        EXPECT_EQ(tlx.substr(0, 7), "TLX!103");
        EXPECT_EQ(tlx[8] & 1, nextGen ? 0 : 1);
    }
    // The compiler place refused: its reason in the viewer, nothing built or opened.
    void ExpectRefused(const std::string& folder, const std::string& reason)
    {
        EXPECT_EQ(Caption(), "Compiler reports a fatal error");
        EXPECT_NE(Viewed().find(reason), std::string::npos) << Viewed();
        EXPECT_TRUE(Opened.empty());
        EXPECT_FALSE(std::filesystem::exists(folder + "fresh.tlx"));
    }
    std::string Viewed() { return Page.GetViewer()->GetPlainText().str(); }
};

TEST_F(NewProject, BuildsWithTheDefaultsOfEveryVersionRow)
{
    Defaults();
    for (const TalixVersionRow& row : TalixVersions) {
        SCOPED_TRACE(row.Name);
        // The terminal adds --ng itself for a next-generation controller.
        NextGenController = row.Hw == 1;
        const std::string folder = Folder(std::string("row ") + row.Name);
        MakeNew(folder, row.Version, row.Hw);
        // The controllers of TALIX 3 take executables of format "100" and "099" only.
        if (row.Version == 3)
            ExpectRefused(folder, "no compiler for TALIX version 3: its controllers take executables of "
                                  "format \"100\" or \"099\", and this tool set's compiler writes format \"103\" "
                                  "only. Nothing was compiled.");
        else
            ExpectBuilt(folder, row.Hw == 1);
    }
}

// Ordinary project names that are no names of the language: the new project
// builds all the same.
TEST_F(NewProject, BuildsWhateverTheFileIsCalled)
{
    Defaults();
    const std::string folder = Folder("names");
    for (const char* name : {"my-plant", "my plant", "F\xC3\xBCll", "2nd", "end", "a}b", "my\"plant", "\"quoted\""}) {
        SCOPED_TRACE(name);
        MakeNew(folder, 7, 0, name);
        ExpectBuilt(folder, false, name);
    }
    // The folder's name reaches the compiler whole too, as the source's and
    // as the first include folder.
    const std::string quoted = Folder("quote\"mark");
    MakeNew(quoted, 7, 0);
    ExpectBuilt(quoted, false);
}

// A project named like a type, a constant, a constant of the compiler's own
// or a built-in function, in any letter case, builds: the program's name
// keeps clear of every name the compiler predefines.
TEST_F(NewProject, BuildsUnderEveryNameTheCompilerPredefines)
{
    Defaults();
    const std::string folder = Folder("predefined");
    std::vector<std::string> names = {"Integer", "String", "True", "Pi", "e", "Log", "Min", "New"};
    for (const tlc::PredefName& n : tlc::LanguageNames()) names.push_back(n.Name);
    for (const tlc::StdFuncName& f : tlc::BuiltinNames()) names.push_back(f.Name);
    for (const char* c : tlc::CompilerConstantNames()) names.push_back(c);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::filesystem::remove(folder + name + ".tlc");
        MakeNew(folder, 7, 0, name);
        ExpectBuilt(folder, false, name);
    }
}

// The terminal's part installed alone has the compiler places but no tlc beside the programs;
// once the compiler's part is in the same prefix, the places run it.
TEST_F(NewProject, InAPrefixWithoutTheCompilerMakeSaysItIsNotInstalled)
{
    const std::string bin = Folder("a prefix/bin");
    const std::string built = std::filesystem::path(TLC_PATH).parent_path().string();
    std::filesystem::copy(built + "/talix.7", bin + "talix.7");
    Defaults(bin);
    const std::string folder = Folder("new project");
    MakeNew(folder, 7, 0);
    ExpectRefused(folder, "the TALIX compiler is not installed: " + bin + "tlc does not exist.");

    std::filesystem::copy_file(TLC_PATH, bin + "tlc");
    std::filesystem::permissions(bin + "tlc", std::filesystem::perms::owner_all);
    std::filesystem::remove(folder + "fresh.tlc");
    MakeNew(folder, 7, 0);
    ExpectBuilt(folder, false);
}

TEST_F(BuildPage, ListingsAndTheMakefileShowInTheViewer)
{
    Main("PROGRAM L;\nCONFIG VERSION = $62333031;\nVAR x: INTEGER;\nBEGIN\n  x := 1;\n  x := x + 1;\nEND.\n");
    Page.SetProject(&P);
    ASSERT_TRUE(Page.compile(1));
    EXPECT_EQ(Caption(), Proj + "main.tla");
    EXPECT_EQ(Page.GetViewer()->GetFileName().GetPath().str(), Proj + "main.tla");
    EXPECT_TRUE(Opened.empty());
    Page.MakeMakefile();
    EXPECT_EQ(Page.GetViewer()->GetFileName().GetPath().str(), Proj + "make_main.cmd");
}

TEST_F(BuildPage, TheViewerFollowsChangesOfTheShownSource)
{
    Main("PROGRAM V;\n");
    Page.SetProject(&P);
    FileListView* l = Page.GetFileList();
    SetTime(Proj + "main.tlc", 1000);
    Page.CheckViewedFile();
    EXPECT_EQ(l->GetList()->GetItemText(0, 4).str(), FileListView::TimeColumnText(1000).str());
    std::string longer = "PROGRAM V;\n" + std::string(3000, ' ') + "\nEND.\n";
    Src("main.tlc", longer);
    SetTime(Proj + "main.tlc", 2000);
    Page.CheckViewedFile();
    EXPECT_EQ(l->GetList()->GetItemText(0, 2).str(), "2 K");
    EXPECT_NE(Page.GetViewer()->GetPlainText().str().find("END."), std::string::npos);
    // A viewed file that is not in the list (the makefile) is left alone.
    Page.MakeMakefile();
    std::string shown = Page.GetViewer()->GetPlainText().str();
    Touch("proj/make_main.cmd", "changed");
    Page.CheckViewedFile();
    EXPECT_EQ(Page.GetViewer()->GetPlainText().str(), shown);
}

TEST_F(BuildPage, CopyFilesAsksBeforeReplacingAndOpensTheCopy)
{
    std::string stdinc = Folder("std");
    S.IncludePath[Version] = {WString(stdinc)};
    Touch("std/lib.tli", "CONST L = 1;\n");
    Main("INCLUDE \"a\";\nINCLUDE \"b\";\nINCLUDE \"lib\";\n");
    Src("a.tli", "{a}");
    Src("b.tli", "{b}");
    Page.SetProject(&P);
    ASSERT_EQ(Listed(), (std::vector<std::string>{"main.tlc", "a.tli", "b.tli", "lib.tli"}));
    std::string out = Folder("out");
    Touch("out/main.tlc", "old main");
    Touch("out/a.tli", "old a");
    {
        // Project paths only: the standard include stays out; Replace All at
        // the first question copies the rest without asking again.
        int asked = 0;
        BuildPageHost h;
        h.OpenProjectFile = [this](const WString& p, int kind) { Opened.push_back({p.str(), kind}); };
        h.AskReplaceFile = [&](const WString&) { ++asked; return 2; };
        Page.SetHost(h);
        DialogScript script;
        script.ExpectFile().Answer(WString(out));
        EXPECT_TRUE(Page.CopyFiles(true));
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(Slurp(out + "main.tlc"), Slurp(Proj + "main.tlc"));
        EXPECT_EQ(Slurp(out + "a.tli"), "{a}");
        EXPECT_EQ(Slurp(out + "b.tli"), "{b}");
        EXPECT_FALSE(std::filesystem::exists(out + "lib.tli"));
        ASSERT_EQ(Opened.size(), 1u);
        EXPECT_EQ(Opened[0], std::make_pair(out + "main.tlc", int(ID_tlc)));
    }
    {
        // Cancel at the first question stops at once and opens nothing.
        Opened.clear();
        Touch("out/main.tlc", "old main");
        BuildPageHost h;
        h.OpenProjectFile = [this](const WString& p, int kind) { Opened.push_back({p.str(), kind}); };
        h.AskReplaceFile = [](const WString&) { return 0; };
        Page.SetHost(h);
        DialogScript script;
        script.ExpectFile().Answer(WString(out));
        EXPECT_TRUE(Page.CopyFiles(false));
        EXPECT_EQ(Slurp(out + "main.tlc"), "old main");
        EXPECT_TRUE(Opened.empty());
    }
    {
        // Everything, standard includes too, into the one folder.
        BuildPageHost h;
        h.AskReplaceFile = [](const WString&) { return 1; };
        Page.SetHost(h);
        DialogScript script;
        script.ExpectFile().Answer(WString(out));
        EXPECT_TRUE(Page.CopyFiles(false));
        EXPECT_EQ(Slurp(out + "lib.tli"), "CONST L = 1;\n");
        script.ExpectFile().Cancel();
        EXPECT_FALSE(Page.CopyFiles(false));
    }
}

// ---- find in project -----------------------------------------------------------------------------

class FindInProject : public BuildPage {
protected:
    void SetUp() override
    {
        BuildPage::SetUp();
        Prog = Folder("prog");
        IniResetForProgramFolder(WString(Prog));
        IniSetPath(WString(Dir / "v560term.ini"));
        Touch("v560term.ini", "[GREP]\nExpressions=\"include;'a;b'\"\nIgnoreCase=false\n");
        ASSERT_TRUE(IniInit());
        chdir(Proj.c_str());
    }
    void TearDown() override
    {
        if (Page.GetGrep()->IsCreated()) Page.GetGrep()->Destroy();
        IniResetForProgramFolder("");
        chdir("/");
        BuildPage::TearDown();
    }
    std::vector<std::string> Rows()
    {
        std::vector<std::string> out;
        WListView* lv = Page.GetGrep()->lv_1;
        for (int r = 0; r < lv->GetCount(); ++r)
            out.push_back(lv->GetItemText(r, 0).str() + ":" + lv->GetItemText(r, 1).str() + ":" +
                          lv->GetItemText(r, 2).str());
        return out;
    }
    std::string Prog;
};

TEST_F(FindInProject, HistoryAndOptionsComeFromTheIniAndGoBackOnClose)
{
    Main("PROGRAM G;\n");
    Page.SetProject(&P);
    Page.ShowGrep();
    FormGrep* g = Page.GetGrep();
    ASSERT_TRUE(g->IsCreated());
    EXPECT_EQ(g->GetText().str(), "Find in Project");
    // A quoted piece is one entry however many ';' it holds.
    EXPECT_EQ(g->History, (WVector<WString>{"include", "a;b"}));
    EXPECT_EQ(g->combo_1->GetText().str(), "include");
    EXPECT_FALSE(g->cb_Case->GetChecked());
    EXPECT_TRUE(g->cb_SkipComment->GetChecked());
    EXPECT_FALSE(g->cb_Local->GetChecked());
    // Enter on a focused option toggles it.
    g->cb_Case->SetFocus();
    Pump(10);
    Key(*g, "Enter");
    EXPECT_TRUE(g->cb_Case->GetChecked());
    EXPECT_TRUE(g->IgnoreCase);
    EXPECT_TRUE(g->SettingsChanged);
    g->SettingsChanged = false;
    // A second open only gives the open window the focus.
    Page.ShowGrep();
    // An expression that an entry begins with leaves the history as it is.
    g->AddToHistory("inc");
    EXPECT_EQ(g->combo_1->GetCount(), 2);
    EXPECT_FALSE(g->SettingsChanged);
    g->AddToHistory("x;y");
    for (const char* e : {"e1", "e2", "e3", "e4", "e5"}) g->AddToHistory(e);
    EXPECT_EQ(g->combo_1->GetCount(), 6);
    EXPECT_EQ(g->combo_1->GetItemText(0).str(), "e5");
    // A click on an option takes the box's new state.
    g->cb_Local->SetChecked(true);
    WEventData click;
    g->cb_Local->ClickEvent.Fire(g->cb_Local, &click);
    EXPECT_TRUE(g->LocalFilesOnly);
    g->Close();
    Pump(20);
    EXPECT_FALSE(g->IsCreated());
    IniFile ini(WString(Dir / "v560term.ini"));
    ASSERT_TRUE(ini.Read());
    EXPECT_EQ(ini.GetString("GREP", "Expressions", "").str(), "e5;e4;e3;e2;e1;x;y");
    EXPECT_EQ(ini.GetBool("GREP", "LocalOnly", false), true);
    EXPECT_EQ(ini.GetBool("GREP", "IgnoreCase", false), true);
    EXPECT_EQ(ini.GetBool("GREP", "SkipComment", false), true);
    // Opened again: the expression with ';' comes back as two entries.
    Page.ShowGrep();
    EXPECT_EQ(g->History, (WVector<WString>{"e5", "e4", "e3", "e2", "e1", "x", "y"}));
}

TEST_F(FindInProject, SearchFindsLinesWithTheOptions)
{
    Main("PROGRAM G;\nINCLUDE \"lib\";\n\t\tinclude in code \n{ include\n  still include }\nINCLUDE \"sub/far\"; { include }\n");
    Src("lib.tli", "\nInclude here\n");
    Src("sub/far.tli", "INCLUDE x\n");
    Page.SetProject(&P);
    Page.ShowGrep();
    FormGrep* g = Page.GetGrep();
    WRect compact = g->GetRectangle();
    EXPECT_FALSE(g->GetStatusBar()->IsShown());
    struct Case {
        bool ignoreCase, skipComments, local;
        std::vector<std::string> rows;
        const char* status;
    } cases[] = {
        {false, true, false, {"main.tlc:3:include in code"}, "1 match(es) in 1 file(s)"},
        {true, true, false,
         {"main.tlc:2:INCLUDE \"lib\";", "main.tlc:3:include in code", "main.tlc:6:INCLUDE \"sub/far\";",
          "lib.tli:2:Include here", "far.tli:1:INCLUDE x"},
         "5 match(es) in 3 file(s)"},
        {false, false, false,
         {"main.tlc:3:include in code", "main.tlc:4:{ include", "main.tlc:5:still include }",
          "main.tlc:6:INCLUDE \"sub/far\"; { include }"},
         "4 match(es) in 1 file(s)"},
        {true, true, true,
         {"main.tlc:2:INCLUDE \"lib\";", "main.tlc:3:include in code", "main.tlc:6:INCLUDE \"sub/far\";",
          "lib.tli:2:Include here"},
         "4 match(es) in 2 file(s)"},
    };
    for (const auto& c : cases) {
        g->IgnoreCase = c.ignoreCase;
        g->SkipComments = c.skipComments;
        g->LocalFilesOnly = c.local;
        g->combo_1->SetText("include");
        g->Search();
        EXPECT_EQ(Rows(), c.rows) << c.ignoreCase << c.skipComments << c.local;
        EXPECT_EQ(g->label_2->GetText().str(), c.status);
    }
    // The first search made the window taller than its resource layout and showed the status bar.
    EXPECT_EQ(g->GetRectangle().h, g->FullHeight + 30);
    EXPECT_TRUE(g->GetStatusBar()->IsShown());
    EXPECT_GT(g->GetRectangle().h, compact.h);
    EXPECT_EQ(g->lv_1->GetItemText(3, 3).str(), Proj);
    // A double click opens the row's file at its line.
    g->OpenResult(3);
    ASSERT_FALSE(Edited.empty());
    EXPECT_EQ(Edited.back(), std::make_pair(Proj + "lib.tli", 2));
    // An empty expression finds nothing.
    g->combo_1->SetText("");
    g->Search();
    EXPECT_EQ(g->label_2->GetText().str(), "0 match(es) in 0 file(s)");
}

TEST_F(FindInProject, AfterTheHundredthMatchEachFileGivesOne)
{
    std::string many;
    for (int i = 0; i < 120; ++i) many += "hit\n";
    Main("INCLUDE \"b\";\n" + many);
    Src("b.tli", "x\nhit\nhit\n");
    Page.SetProject(&P);
    Page.ShowGrep();
    FormGrep* g = Page.GetGrep();
    g->combo_1->SetText("hit");
    g->Search();
    EXPECT_EQ(g->label_2->GetText().str(), "101 match(es) in 2 file(s)");
    EXPECT_EQ(Rows().back(), "b.tli:2:hit");
    Page.SetProject(nullptr);
    g->Search();
    EXPECT_EQ(g->label_2->GetText().str(), "No files available");
}

TEST_F(BuildPage, ViewModesSortsAndTheEditCommandsFromToolbarAndPopup)
{
    Main("PROGRAM E;\nINCLUDE \"b\";\nINCLUDE \"a\";\n");
    Src("a.tli", "{a}\n");
    Src("b.tli", "{b}\n");
    Page.SetProject(&P);
    WToolBar* tb = Page.GetToolBar();
    // The toolbar's check group shows the mode the list reports.
    struct Mode { int button; int mode; } modes[] = {{103, 0}, {104, 2}, {105, 3}, {106, 1}};
    for (auto& m : modes) {
        tb->Click(m.button);
        EXPECT_EQ(Page.GetFileList()->GetViewMode(), m.mode);
        for (int b = 103; b <= 106; ++b) EXPECT_EQ(tb->IsPushed(b), b == m.button) << m.button;
    }
    // The popup: items ticked by the mode, Edit enabled with a selected row.
    std::vector<wlib::PopupItem> seen;
    int choose = 10006;   // Arrange/Name
    wlib::SetPopupMenuHook([&](const WVector<wlib::PopupItem>& items) {
        seen.assign(items.begin(), items.end());
        return choose;
    });
    auto item = [&](int id) {
        for (auto& i : seen)
            if (i.Id == id) return i;
        return wlib::PopupItem{};
    };
    Page.OnPopup(5, 5);
    EXPECT_TRUE(item(10004).Checked);
    EXPECT_FALSE(item(10001).Checked);
    EXPECT_TRUE(item(10010).Enabled);   // the main source is selected after a scan
    EXPECT_EQ(Listed(), (std::vector<std::string>{"a.tli", "b.tli", "main.tlc"}));
    choose = 10001;
    Page.OnPopup(5, 5);
    EXPECT_EQ(Page.GetFileList()->GetViewMode(), 0);
    // Edit on the selected row opens the editor at the viewer's caret line.
    Page.GetFileList()->SelectItem(2);
    choose = 10010;
    Page.OnPopup(5, 5);
    wlib::SetPopupMenuHook(nullptr);
    ASSERT_EQ(Edited.size(), 1u);
    EXPECT_EQ(Edited[0], std::make_pair(Proj + "main.tlc", 1));
    // The toolbar's Edit takes the viewed file.
    tb->Click(108);
    ASSERT_EQ(Edited.size(), 2u);
    EXPECT_EQ(Edited[1].first, Proj + "main.tlc");
    // Explorer hands the working folder to the desktop's opener, as an
    // argument of its own.
    std::vector<std::vector<std::string>> started;
    wlib::SetProcessHook([&](const WVector<WString>& argv) {
        started.emplace_back();
        for (const WString& a : argv) started.back().push_back(a.str());
        return true;
    });
    std::filesystem::current_path(Proj);
    tb->Click(110);
    wlib::SetProcessHook(nullptr);
    std::filesystem::current_path("/");
    EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{"xdg-open", Proj.substr(0, Proj.size() - 1)}}));
}

// A page made anew (a float or a dock makes one) takes over the source list
// as the user left it: in the order the user arranged, with the rows the user
// chose, and without asking again about a missing include that was chosen.
TEST_F(BuildPage, APageMadeAnewKeepsTheArrangedOrderAndTheChosenRows)
{
    Main("PROGRAM E;\nINCLUDE \"zeta\";\nINCLUDE \"gone\";\nINCLUDE \"alpha\";\n");
    Src("zeta.tli", "{z}\n");
    Src("alpha.tli", "{a}\n");
    struct Case {
        const char* what;
        std::vector<int> sorts;   // the sort keys chosen in turn, in the details view
        const char* chosen;
        std::vector<std::string> order;
    } cases[] = {
        {"by name", {FileListView::SortName}, "alpha.tli", {"alpha.tli", "gone.tli", "main.tlc", "zeta.tli"}},
        {"by name, descending", {FileListView::SortName, FileListView::SortName}, "zeta.tli",
         {"zeta.tli", "main.tlc", "gone.tli", "alpha.tli"}},
        {"include order, a missing include chosen", {}, "gone.tli", {"main.tlc", "zeta.tli", "gone.tli", "alpha.tli"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page.SetProject(&P);
        // Include order ascending, then the case's choices in the details view.
        Page.SetViewMode(0);
        Page.SortList(FileListView::SortOrder);
        Page.SetViewMode(1);
        for (int key : c.sorts) Page.SortList(key);
        FileListView* l = Page.GetFileList();
        for (int r = 0; r < l->GetCount(); ++r)
            if (l->GetItem(r, false).str() == c.chosen) l->SelectItem(r);
        const int asked = MissingAsked;

        BuildPageHost h;
        h.EnableBuildCommands = [](bool) {};
        h.OpenProjectFile = [](const WString&, int) {};
        h.EditFile = [](const WString&, int) { return true; };
        h.MissingFileDialog = [this](WString&) { ++MissingAsked; return -1; };
        TabFormBuilder next;
        next.SetHost(h);
        ASSERT_TRUE(next.Create());
        next.Move(0, 0, 640, 480);
        std::unique_ptr<PageState> s = Page.HandOver();
        next.SetProject(&P);
        next.TakeOver(*s);
        FileListView* n = next.GetFileList();
        std::vector<std::string> order, chosen;
        for (int r = 0; r < n->GetCount(); ++r) order.push_back(n->GetItem(r, false).str());
        for (int r : n->GetSelectedItems()) chosen.push_back(n->GetItem(r, false).str());
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(chosen, std::vector<std::string>{c.chosen});
        EXPECT_EQ(MissingAsked, asked);
        next.Destroy();
    }
}

TEST_F(BuildPage, MissingFileChoicesStoreTheFolderOrMakeTheFile)
{
    Main("INCLUDE \"lib\";\n");
    Page.SetProject(&P);
    std::string elsewhere = Folder("elsewhere");
    Touch("elsewhere/lib.tli", "CONST L = 1;\n");
    std::vector<std::string> created;
    BuildPageHost h;
    int choice = 0;
    h.MissingFileDialog = [&](WString& path) {
        path = WString(elsewhere + "lib.tli");
        return choice;
    };
    h.CreateIncludeFile = [&](const WString& p) { created.push_back(p.str()); };
    h.EditFile = [&](const WString& p, int line) { Edited.push_back({p.str(), line}); return false; };
    Page.SetHost(h);
    ASSERT_EQ(Page.GetFileList()->GetItemImage(1), 3);
    // The project keeps the folder of the found file, and the rescan finds it.
    Page.GetFileList()->SelectItem(1);
    EXPECT_EQ(P.GetPathCount(), 2);
    EXPECT_EQ(Page.GetFileList()->GetItemPath(1).str(), elsewhere + "lib.tli");
    EXPECT_EQ(Page.GetFileList()->GetItemImage(1), 1);
    EXPECT_EQ(Page.GetPathBar()->GetText().str(), "Project Specific Paths (2)");
    // An editor that cannot open a file asks; a new file is made by the main form
    // and the editor tried once more with the dialog's path.
    choice = 2;
    Page.EditFile(WString(Proj + "gone.tli"), 4);
    EXPECT_EQ(created, std::vector<std::string>{elsewhere + "lib.tli"});
    ASSERT_EQ(Edited.size(), 2u);
    EXPECT_EQ(Edited[1], std::make_pair(elsewhere + "lib.tli", 4));
}

TEST_F(BuildPage, ErrorListRowsShowTheirLineAndAFileOutsideTheProjectIsSaidSo)
{
    Main("line1\nline2\nline3\n");
    Page.SetProject(&P);
    WVector<WString> blocks = {"main.tlc(2): Warning 4: first\n", "other.tli(9): Error 1: second\n"};
    EXPECT_TRUE(Page.ParseMessages(blocks));
    EXPECT_TRUE(Page.IsErrorListShown());
    EXPECT_EQ(Page.GetErrorList()->GetItemImage(0), 1);
    EXPECT_EQ(Page.GetErrorList()->GetItemImage(1), 0);
    EXPECT_EQ(Page.GetViewer()->GetPlainText().str(), "Could not find file in project");
    Page.OnErrorClick(0);
    EXPECT_EQ(Page.GetViewer()->GetFileName().GetPath().str(), Proj + "main.tlc");
    EXPECT_EQ(Page.GetViewer()->GetCurrentLine(), 2);
    DialogScript script;
    script.ExpectBox("Error", "File Not Found");
    Page.OnErrorDoubleClick(1);
    EXPECT_TRUE(Edited.empty());
    // A view change brings the file list back to the front.
    Page.SetViewMode(1);
    EXPECT_FALSE(Page.IsErrorListShown());
    EXPECT_FALSE(Page.ParseMessages({"no message here"}));
}
