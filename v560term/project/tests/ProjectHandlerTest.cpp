// The current project, the recent projects in the ini file and in the menu.
#include "fixture.h"

#include "v560term/project/ProjectHandler.h"
#include "wlib/bars.h"
#include "wlib/testing.h"
#include "wlib/window.h"

namespace {

// Lies outside the ids of the recent projects, which count up from 2000, so OnRecentCommand can
// turn it down.
constexpr int RemoveInvalidId = 1190;
// A nested menu written as flat rows: each Popup opens a level and an End closes one. The three
// End rows close Load Recent, File and the menu itself. Paths such as "File/Load Recent" name the
// popups without the '&'.
inline constexpr WMenuSpec TestMenu[] = {
    {WMenuRow::Popup, 0, "&File"},
    {WMenuRow::Popup, 0, "Load &Recent"},
    {WMenuRow::Separator},
    {WMenuRow::Item, RemoveInvalidId, "Remove &Invalid"},
    {WMenuRow::End},
    {WMenuRow::End},
    {WMenuRow::End},
};
inline constexpr WFormSpec TestForm = {.resource = "ID_TestForm", .name = "TestForm", .caption = "test", .w = 100,
                                       .h = 50, .menu = TestMenu};

}  // namespace

// Gives each test its own ini file and project folders below the temporary folder. A
// ProjectHandler reads the history from that file when it is constructed, so tests check storage
// by reading the file's text or by constructing a second handler.
class Handler : public ProjectFixture {
protected:
    void SetUp() override
    {
        ProjectFixture::SetUp();
        wlib::testing::App();
        wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
        // The ini functions keep their state outside the fixture. They are therefore reset first,
        // then pointed at this test's file, and only then initialised; TearDown resets them again
        // for the next test.
        Ini = Dir / "v560term.ini";
        Touch("v560term.ini");
        IniResetForProgramFolder(WString(Folder("prog")));
        IniSetPath(WString(Ini));
        ASSERT_TRUE(IniInit());
    }
    void TearDown() override { IniResetForProgramFolder(""); }

    // A project folder with the named files.
    std::string Project(const std::string& folder, std::initializer_list<const char*> files)
    {
        // The folder comes back with its final '/', so callers append a file name directly.
        std::string f = Folder(folder);
        for (const char* n : files) Touch(folder + "/" + n);
        return f;
    }
    std::string Section()
    {
        std::string ini = Slurp(Ini), out;
        size_t at = ini.find("[ProjectHistory]");
        if (at == std::string::npos) return "";
        // The next section is looked for as a '[' at the start of a line, so a bracket inside a
        // value does not end this one. Taking end + 1 keeps the newline of the last entry; without
        // a following section the rest of the file is returned.
        size_t end = ini.find("\n[", at + 1);
        return ini.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
    // Project names without folders, in history order with the most recent first.
    static std::vector<std::string> Names(const ProjectHandler& h)
    {
        std::vector<std::string> v;
        for (int i = 0; i < h.GetCount(); ++i) v.push_back(Name(*h.GetEntry(i), false));
        return v;
    }

    std::string Ini;
    // Boxes are scripted here before the call that raises them.
    wlib::testing::DialogScript Script;
};

TEST_F(Handler, OpeningAFileMakesAProjectOfItsSiblings)
{
    std::string p = Project("p", {"main.tlc", "main.cfg", "main.tlx", "other.tlx"});
    ProjectHandler h(&S);
    // The siblings are found by the base name: main.cfg and main.tlx join main.tlc, while
    // other.tlx stays out.
    ASSERT_TRUE(h.OpenFile(WFilePath(WString(p + "main.tlc")), ID_tlc));
    ProjectSingle* cur = h.GetProject();
    EXPECT_EQ(cur->GetPath(0).str(), p);
    EXPECT_EQ(Target(*cur, ID_cfg), "main.cfg");
    EXPECT_EQ(Target(*cur, ID_tlc), "main.tlc");
    EXPECT_EQ(Target(*cur, ID_tlx), "main.tlx");
    EXPECT_EQ(h.GetCount(), 1);

    // Another file of the same project changes only its own kind.
    std::string q = Project("q", {"main.cfg"});
    Script.ExpectBox("Configuration has different name or is in different directory",
                     "Do you want to keep current project?")
        .Answer(WIDYES);
    // Yes keeps the project, so only the configuration changes. It is stored relative to the
    // project folder p, which turns q/main.cfg into "../q/main.cfg".
    ASSERT_TRUE(h.OpenFile(WFilePath(WString(q + "main.cfg")), ID_cfg));
    EXPECT_EQ(Target(*cur, ID_cfg), "../q/main.cfg");
    Touch("p/main.cfg.bak");
    ASSERT_TRUE(h.OpenFile(WFilePath(WString(p + "main.cfg")), ID_cfg));   // same folder and name: no question
    EXPECT_EQ(Target(*cur, ID_cfg), "main.cfg");
    EXPECT_EQ(Target(*cur, ID_tlc), "main.tlc");
    // Opening files into the current project changes its entry and adds none.
    EXPECT_EQ(h.GetCount(), 1);

    // The case of a name is kept: the opened file stands for its kind.
    std::string m = Project("m", {"Mixed.Tlc", "Mixed.CFG", "Mixed.tlx"});
    // A second handler, so that the project behind cur stays as it is for the last check.
    ProjectHandler other(&S);
    ASSERT_TRUE(other.OpenFile(WFilePath(WString(m + "Mixed.Tlc")), ID_tlc));
    EXPECT_EQ(Target(*other.GetProject(), ID_tlc), "Mixed.Tlc");
    EXPECT_EQ(Target(*other.GetProject(), ID_cfg), "Mixed.CFG");
    EXPECT_EQ(Target(*other.GetProject(), ID_tlx), "Mixed.tlx");

    Script.ExpectBox("Error", "File not found:" + WString(p) + "gone.tlc");
    EXPECT_FALSE(h.OpenFile(WFilePath(WString(p + "gone.tlc")), ID_tlc));
    // A file that cannot be found leaves the current project untouched.
    EXPECT_EQ(Target(*cur, ID_tlc), "main.tlc");
}

TEST_F(Handler, AConfigurationFromElsewhereJoinsOrStartsAProject)
{
    std::string p = Project("work/proj", {"main.tlc"});
    std::string common = Project("work/common", {"hw.cfg"});
    Project("other/deep/er", {"x.cfg"});
    // With WIDYES the project stays and the path is stored relative to work/proj; two levels up
    // and down again gives "../../other/deep/er/x.cfg". With WIDNO a new project starts in the
    // configuration's own folder, and its source is empty because there is no hw.tlc beside it.
    struct Case {
        std::string file;
        int answer;
        std::string folder, cfg, tlc;
    } cases[] = {
        {common + "hw.cfg", WIDYES, p, "../common/hw.cfg", "main.tlc"},
        {Dir / "other/deep/er/x.cfg", WIDYES, p, "../../other/deep/er/x.cfg", "main.tlc"},
        {common + "hw.cfg", WIDNO, common, "hw.cfg", ""},
    };
    for (const auto& c : cases) {
        ProjectHandler h(&S);
        ASSERT_TRUE(h.OpenFile(WFilePath(WString(p + "main.tlc")), ID_tlc));
        Script.ExpectBox("Configuration has different name or is in different directory", "keep current project")
            .Answer(c.answer);
        ASSERT_TRUE(h.OpenFile(WFilePath(WString(c.file)), ID_cfg));
        EXPECT_EQ(h.GetProject()->GetPath(0).str(), c.folder) << c.file;
        EXPECT_EQ(Target(*h.GetProject(), ID_cfg), c.cfg) << c.file;
        EXPECT_EQ(Target(*h.GetProject(), ID_tlc), c.tlc) << c.file;
    }
}

TEST_F(Handler, TheHistoryIsStoredInItsSectionMostRecentFirst)
{
    std::string a = Project("a", {"a.tlc", "a.cfg"});
    std::string b = Project("b", {"b.tlc", "b.tlx"});
    {
        ProjectHandler h(&S);
        ASSERT_TRUE(h.OpenFile(WFilePath(WString(a + "a.tlc")), ID_tlc));
        // Opening an executable from another folder starts a new project without a question,
        // unlike a configuration. Its source b.tlc is found as a sibling.
        ASSERT_TRUE(h.OpenFile(WFilePath(WString(b + "b.tlx")), ID_tlx));
        EXPECT_EQ(Names(h), (std::vector<std::string> {"b", "a"}));
    }
    // A Target value always has three fields in the order tlc, tlx, cfg. A missing kind leaves its
    // field empty: project a has no executable, hence "a.tlc;;a.cfg".
    EXPECT_EQ(Section(), "[ProjectHistory]\n"
                         "Path_0 = \"" + b + "\"\n"
                         "Target_0 = \"b.tlc;b.tlx;\"\n"
                         "Path_1 = \"" + a + "\"\n"
                         "Target_1 = \"a.tlc;;a.cfg\"\n");
    // The next start reads it back and reopens the most recent.
    ProjectHandler h(&S);
    EXPECT_EQ(Names(h), (std::vector<std::string> {"b", "a"}));
    ASSERT_TRUE(h.OpenHistoryEntry(0));
    EXPECT_EQ(Name(*h.GetProject(), true), b + "b");
    EXPECT_EQ(Target(*h.GetProject(), ID_tlx), "b.tlx");
}

TEST_F(Handler, RecordedValuesFromWindowsAndGapsRead)
{
    std::string a = Project("a", {"a.tlc"});
    std::string winStyle = a;
    for (char& c : winStyle) if (c == '/') c = '\\';
    // Replaces the ini file after SetUp has initialised it, but before the handler is constructed
    // and reads it. The backslash before a closing quote is part of the path and does not escape
    // the quote.
    std::ofstream(Ini) << "[ProjectHistory]\n"
                       << "Path_0 = \"" << winStyle << ";..\\inc\\\"\n"
                       << "Target_0 = \"a.tlc;;..\\common\\hw.cfg\"\n"
                       << "Path_2 = \"/x/\"\n"                 // no Target_2: skipped
                       << "Path_3 = \"/y/\"\n"
                       << "Target_3 = \";y.tlx;y.cfg\"\n";
    ProjectHandler h(&S);
    // Index 2 is left out for want of targets, and index 3 moves up to become entry 1, so entry
    // numbers need not match the numbers in the file.
    ASSERT_EQ(h.GetCount(), 2);
    EXPECT_EQ(h.GetEntry(0)->GetPath(0).str(), a);
    EXPECT_EQ(h.GetEntry(0)->GetPath(1).str(), "../inc/");
    EXPECT_EQ(Target(*h.GetEntry(0), ID_tlc, true), a + "a.tlc");
    EXPECT_EQ(Target(*h.GetEntry(0), ID_cfg), "../common/hw.cfg");
    EXPECT_EQ(Target(*h.GetEntry(1), ID_cfg), "y.cfg");
    // The empty first field of ";y.tlx;y.cfg" keeps the other two in their places.
    EXPECT_EQ(Target(*h.GetEntry(1), ID_tlx), "y.tlx");
}

TEST_F(Handler, FifteenProjectsAreKeptAndReopeningMovesToTheHead)
{
    ProjectHandler h(&S);
    // Sixteen projects for fifteen places: p0, the oldest, falls out, which leaves p15 at entry 0
    // and p1 at entry 14.
    for (int i = 0; i < 16; ++i) {
        std::string n = "p" + std::to_string(i);
        std::string f = Project(n, {});
        Touch(n + "/" + n + ".tlc");
        ASSERT_TRUE(h.OpenFile(WFilePath(WString(f + n + ".tlc")), ID_tlc));
    }
    ASSERT_EQ(h.GetCount(), 15);
    EXPECT_EQ(Name(*h.GetEntry(0), false), "p15");
    EXPECT_EQ(Name(*h.GetEntry(14), false), "p1");   // p0 is gone
    // The head again: no change of order.
    ASSERT_TRUE(h.OpenHistoryEntry(0));
    EXPECT_EQ(Name(*h.GetEntry(1), false), "p14");
    // Entry 3 comes to the head, the others keep their order.
    ASSERT_TRUE(h.OpenHistoryEntry(3));
    // Before the call the order was p15, p14, p13, p12, p11. Entry 3 is p12; it moves to the front
    // and the three before it each go down by one.
    std::vector<std::string> names = Names(h);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
              (std::vector<std::string> {"p12", "p15", "p14", "p13", "p11"}));
    EXPECT_EQ(Name(*h.GetProject(), false), "p12");
    // With fifteen entries the last valid index is 14.
    EXPECT_FALSE(h.OpenHistoryEntry(15));
}

TEST_F(Handler, RemoveInvalidDropsProjectsWhoseFilesAreAllGone)
{
    std::string a = Project("a", {"a.tlc"});
    std::string b = Project("b", {"b.tlc", "b.tlx"});
    std::string c = Project("c", {"c.tlc"});
    {
        ProjectHandler h(&S);
        for (auto [f, n] : {std::pair {a, "a"}, {b, "b"}, {c, "c"}})
            ASSERT_TRUE(h.OpenFile(WFilePath(WString(f + n + ".tlc")), ID_tlc));
        // Both files have to go, because a project with one file left is not invalid.
        std::filesystem::remove(b + "b.tlc");
        std::filesystem::remove(b + "b.tlx");
        h.RemoveInvalid();
        EXPECT_EQ(Names(h), (std::vector<std::string> {"c", "a"}));
        EXPECT_EQ(Section().find("b.tl"), std::string::npos);
        // Project a was at index 2 behind c and b. The stored entries are renumbered without a
        // gap, so it is now Path_1.
        EXPECT_NE(Section().find("Path_1 = \"" + a + "\""), std::string::npos);
        // When the current project itself has gone, the next one takes its place.
        std::filesystem::remove(c + "c.tlc");
        h.RemoveInvalid();
        EXPECT_EQ(Names(h), (std::vector<std::string> {"a"}));
        EXPECT_EQ(Name(*h.GetProject(), false), "a");
    }
    // A recorded project without any target is dropped when chosen.
    std::ofstream(Ini, std::ios::app) << "Path_1 = \"/nowhere/\"\nTarget_1 = \";;\"\n";
    // Constructed only after the two lines were appended, so it reads them. They continue the
    // history because only project a, at index 0, was left there.
    ProjectHandler h(&S);
    ASSERT_EQ(h.GetCount(), 2);
    Script.ExpectBox("Error", "Project does not exist!");
    // True although the project is dropped: the index was valid, in contrast to one past the end,
    // which gives false.
    EXPECT_TRUE(h.OpenHistoryEntry(1));
    EXPECT_EQ(h.GetCount(), 1);
}

TEST_F(Handler, RecentProjectsAreNumberedItemsOfLoadRecent)
{
    // The number shown is the index plus one. One digit gets a leading space and an '&' that makes
    // it the access key; from 10 on there is neither.
    struct Case {
        int index;
        const char* text;
    } cases[] = {{0, " &1  /p/main"}, {8, " &9  /p/main"}, {9, "10  /p/main"}, {14, "15  /p/main"}};
    for (const auto& c : cases) EXPECT_EQ(ProjectHandler::ItemText(c.index, "/p/main").str(), c.text);

    WForm form(TestForm);
    ASSERT_TRUE(form.Create());
    WMenu* menu = form.GetMenu();
    std::string a = Project("a", {"a.tlc"});
    std::string b = Project("b", {"b.tlc"});
    ProjectHandler h(&S);
    h.SetMenu(menu, "File/Load Recent");
    EXPECT_EQ(menu->GetItemCount("File/Load Recent"), 2);   // the separator and Remove Invalid
    ASSERT_TRUE(h.OpenFile(WFilePath(WString(a + "a.tlc")), ID_tlc));
    ASSERT_TRUE(h.OpenFile(WFilePath(WString(b + "b.tlc")), ID_tlc));
    // Two projects plus the separator and Remove Invalid. The projects are placed before those
    // two, with ids of 2000 plus their index.
    ASSERT_EQ(menu->GetItemCount("File/Load Recent"), 4);
    EXPECT_EQ(menu->GetItemAt("File/Load Recent", 0), 2000);
    EXPECT_EQ(menu->GetItemAt("File/Load Recent", 1), 2001);
    EXPECT_EQ(menu->GetItemAt("File/Load Recent", 3), RemoveInvalidId);
    // Choosing item 2 opens that project.
    EXPECT_TRUE(menu->Command(2001));
    EXPECT_EQ(Name(*h.GetProject(), true), a + "a");
    // Item 2001 stood for a, the older project. Opening it moves a to the head, so the same id now
    // stands for b.
    EXPECT_EQ(Names(h), (std::vector<std::string> {"a", "b"}));
    // With two projects only 2000 and 2001 are valid.
    EXPECT_FALSE(h.OnRecentCommand(2002));
    EXPECT_FALSE(h.OnRecentCommand(RemoveInvalidId));
}
