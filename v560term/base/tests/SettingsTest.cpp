// Where v560term.ini is found or made, the defaults written on a first start,
// and how settings are read, imported and exported.
#include <gtest/gtest.h>

#include <filesystem>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <cerrno>

#include "testutil.h"
#include "v560term/base/check.h"
#include "v560term/base/settings.h"
#include "wlib/WMessageBox.h"
#include "wlib/testing.h"

using wlib::testing::DialogScript;

namespace {
std::string Replace(std::string s, const std::string& from, const std::string& to)
{
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    return s;
}

// A private program folder and home, every location variable cleared.
class Location : public ::testing::Test {
protected:
    void SetUp() override
    {
        wlib::testing::App();
        wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
        Prog = Dir / "prog/";
        Home = Dir / "home";
        mkdir(Prog.c_str(), 0700);
        mkdir(Home.c_str(), 0700);
        for (const char* v : {"APPDATA", "USERPROFILE", "XDG_CONFIG_HOME", "LC_ALL", "LC_MESSAGES"}) Env.Unset(v);
        Env.Set("HOME", Home);
        Env.Set("LANG", "C");
        IniResetForProgramFolder(Prog);
    }
    void TearDown() override { IniResetForProgramFolder(""); }
    void Touch(const std::string& path, const std::string& text = "")
    {
        std::string dir = path.substr(0, path.rfind('/'));
        std::filesystem::create_directories(dir);
        WriteWholeFile(path, text);
    }
    TempDir Dir;
    EnvGuard Env;
    std::string Prog, Home;
};
}  // namespace

TEST_F(Location, ChoiceByEnvironmentAndExistingFiles)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> env;   // variable, folder below Dir ("" unsets)
        std::vector<const char*> existing;                      // files below Dir
        bool programDir;
        const char* expected;                                   // below Dir
    } cases[] = {
        {"first start, APPDATA set", {{"APPDATA", "appdata"}}, {}, false, "appdata/Quorvant/V560/v560term.ini"},
        {"first start, only USERPROFILE", {{"USERPROFILE", "profile"}, {"HOME", ""}}, {}, false,
         "profile/Quorvant/V560/v560term.ini"},
        {"first start, neither: the configuration folder", {}, {}, false, "home/.config/Quorvant/V560/v560term.ini"},
        {"XDG_CONFIG_HOME stands in for APPDATA", {{"XDG_CONFIG_HOME", "xdg"}}, {}, false,
         "xdg/Quorvant/V560/v560term.ini"},
        {"existing under USERPROFILE wins over the program folder",
         {{"APPDATA", "appdata"}, {"USERPROFILE", "profile"}},
         {"profile/Quorvant/V560/v560term.ini", "prog/v560term.ini"}, false, "profile/Quorvant/V560/v560term.ini"},
        {"APPDATA before USERPROFILE", {{"APPDATA", "appdata"}, {"USERPROFILE", "profile"}},
         {"profile/Quorvant/V560/v560term.ini", "appdata/Quorvant/V560/v560term.ini"}, false,
         "appdata/Quorvant/V560/v560term.ini"},
        {"program folder when none below the user folders", {{"APPDATA", "appdata"}}, {"prog/v560term.ini"}, false,
         "prog/v560term.ini"},
        {"-CD takes the program folder even when APPDATA has one", {{"APPDATA", "appdata"}},
         {"appdata/Quorvant/V560/v560term.ini"}, true, "prog/v560term.ini"},
        {"home folder stands in for USERPROFILE", {}, {"home/Quorvant/V560/v560term.ini"}, false,
         "home/Quorvant/V560/v560term.ini"},
        {"empty variables count as not set", {{"APPDATA", "@empty"}, {"USERPROFILE", "@empty"}}, {}, false,
         "home/.config/Quorvant/V560/v560term.ini"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        IniResetForProgramFolder(d / "prog/");
        mkdir((d / "prog").c_str(), 0700);
        EnvGuard env;
        env.Set("HOME", d / "home");
        for (auto& [var, folder] : c.env) {
            if (std::string(folder) == "@empty") env.Set(var, "");
            else if (*folder) env.Set(var, d / folder);
            else env.Unset(var);
        }
        for (const char* f : c.existing) {
            std::string p = d / f;
            std::filesystem::create_directories(p.substr(0, p.rfind('/')));
            WriteWholeFile(p, "");
        }
        IniSetInProgramDir(c.programDir);
        EXPECT_TRUE(IniInit());
        EXPECT_EQ(IniGetPath(), d / c.expected);
        // The folders of the chosen place exist now.
        EXPECT_TRUE(std::filesystem::is_directory(WFilePath(IniGetPath()).GetDirectory().str()));
    }
}

TEST_F(Location, NoUserFolderAtAllIsReportedNotFatal)
{
    ReportCapture reports;
    Env.Unset("HOME");
    EXPECT_FALSE(IniInit());
    EXPECT_EQ(IniGetPath(), Prog + "v560term.ini");
    ASSERT_EQ(reports.Messages().size(), 1u);
    EXPECT_NE(reports.Messages()[0].find("Unexecpted program failure"), std::string::npos);
}

TEST_F(Location, PathFromTheCommandLineIsTakenAsItIs)
{
    IniSetPath(Dir / "a/b/my.ini");
    EXPECT_TRUE(IniInit());
    EXPECT_EQ(IniGetPath(), Dir / "a/b/my.ini");
    EXPECT_TRUE(std::filesystem::is_directory(Dir / "a/b"));
}

TEST_F(Location, FolderThatCannotBeMadeIsShown)
{
    WriteWholeFile(Dir / "blocker", "a file where a folder should be");
    IniSetPath(Dir / "blocker/sub/v.ini");
    DialogScript script;
    script.ExpectBox("Error", "Cannot create path to Ini-File: \"" + (Dir / "blocker/sub/") + "\"");
    EXPECT_FALSE(IniInit());
}

TEST_F(Location, FirstStartWritesTheDefaults)
{
    Env.Set("APPDATA", Dir / "appdata");
    ASSERT_TRUE(IniInit());
    std::string path = Dir / "appdata/Quorvant/V560/v560term.ini";
    {
        DialogScript script;
        script.ExpectBox("Info", "Ini-File: \"" + path + "\" does not exist. Will be created");
        CreateSettings();
    }
    std::string golden = Replace(ReadWholeFile(V560_TEST_SRC "/golden_v560term.ini"), "@PROG@", Prog);
    EXPECT_EQ(ReadWholeFile(path), golden);
    // A second start reads the file without a box, and saving changes nothing.
    CreateSettings();
    SaveSettings();
    EXPECT_EQ(ReadWholeFile(path), golden);
    delete GlobalSettings;
    GlobalSettings = nullptr;
}

// A tree moved as a whole after a first start of a terminal that stored its
// own places: the stored defaults named the old tree's own places, which are
// gone; they follow the program folder. What the user chose stays as
// written: a path that exists, a path of another form, a default's form of
// another row, and a default's form where today's tree lacks that place.
TEST_F(Location, DefaultsStoredByAFirstStartFollowAMovedTree)
{
    const std::string P = Dir / "P", P2 = Dir / "P2";
    const unsigned versions[] = {3, 4, 5, 6, 7};
    for (unsigned n : versions) Touch(P + "/bin/talix." + std::to_string(n) + "/tlc", "#!/bin/sh\n");
    Touch(Dir / "mine/tlc");
    std::filesystem::create_directories(Dir / "mine/inc");
    const std::string ini = Dir / "appdata/Quorvant/V560/v560term.ini";
    // Such a first start's file, and what the user changed by hand since.
    const std::string bin = P + "/bin/";
    Touch(ini, "[INCLUDE]\nInclude_V3 = \"" + bin + "talix.3/\"\nInclude_V4 = \"" + bin + "talix.4/\"\n"
               "Include_V5 = \"" + bin + "talix.5/\"\nInclude_V6 = \"" + bin + "talix.6/;" + (Dir / "mine/inc/") +
               ";/gone/inc/;" + bin + "talix.6\"\nInclude_V7 = \"" + bin + "talix.7/\"\nInclude_V7-NG = \"" + bin +
               "talix.7/\"\n\n[COMPILER]\nCompiler_V3 = \"" + bin + "talix.3/tlc\"\nCompiler_V4 = \"" +
               (Dir / "mine/tlc") + "\"\nCompiler_V5 = \"/gone/bin/tlc-5\"\nCompiler_V6 = \"" + bin +
               "talix.6/tlc\"\nCompiler_V7 = \"" + bin + "talix.7/tlc\"\nCompiler_V7-NG = \"" + bin +
               "talix.6/tlc\"\n");

    std::filesystem::rename(P, P2);
    std::filesystem::remove_all(P2 + "/bin/talix.3");   // today's tree lacks this place
    IniResetForProgramFolder(P2 + "/bin/");
    IniSetPath(ini);
    ASSERT_TRUE(IniInit());
    {
        DialogScript quiet;
        CreateSettings();
    }
    const Settings& s = *GlobalSettings;
    struct Row {
        const char* row;
        std::string compiler;
        std::string include;   // the folders joined by ";"
    } rows[] = {
        {"3", P + "/bin/talix.3/tlc", P + "/bin/talix.3/"},
        {"4", Dir / "mine/tlc", P2 + "/bin/talix.4/"},
        {"5", "/gone/bin/tlc-5", P2 + "/bin/talix.5/"},
        {"6", P2 + "/bin/talix.6/tlc",
         P2 + "/bin/talix.6/;" + (Dir / "mine/inc/") + ";/gone/inc/;" + P + "/bin/talix.6"},
        {"7", P2 + "/bin/talix.7/tlc", P2 + "/bin/talix.7/"},
        {"7-NG", P + "/bin/talix.6/tlc", P2 + "/bin/talix.7/"},
    };
    for (int i = 0; i < Settings::VersionCount; ++i) {
        SCOPED_TRACE(rows[i].row);
        EXPECT_EQ(s.GetCompiler(i).GetPath().str(), rows[i].compiler);
        std::string joined;
        for (int k = 0; k < s.GetIncludePathCount(i); ++k) joined += (k ? ";" : "") + s.GetIncludePath(i, k).str();
        EXPECT_EQ(joined, rows[i].include);
    }
    delete GlobalSettings;
    GlobalSettings = nullptr;
}

// The compiler and include folder of a row that the user never set are not
// stored: each install works them out from its own program folder at every
// start. So a second install beside the first compiles with its own compiler
// and packages for a user who started the first; what the user chose is
// stored and holds in both.
TEST_F(Location, EachInstallUsesItsOwnCompilerUnlessTheUserChoseOne)
{
    const std::string A = Dir / "A/bin/", B = Dir / "B/bin/";
    for (const std::string& bin : {A, B})
        for (unsigned n : {3u, 4u, 5u, 6u, 7u}) Touch(bin + "talix." + std::to_string(n) + "/tlc", "#!/bin/sh\n");
    const std::string ini = Dir / "home/v560term.ini";
    auto start = [&](const std::string& bin, bool first) {
        delete GlobalSettings;
        GlobalSettings = nullptr;
        IniResetForProgramFolder(bin);
        IniSetPath(ini);
        ASSERT_TRUE(IniInit());
        DialogScript script;
        if (first) script.ExpectBox("Info", "does not exist. Will be created");
        CreateSettings();
    };
    auto joined = [](const Settings& s, int row) {
        std::string j;
        for (int k = 0; k < s.GetIncludePathCount(row); ++k) j += (k ? ";" : "") + s.GetIncludePath(row, k).str();
        return j;
    };
    const int v5 = 2, v6 = 3, v7 = 4;

    // The first start of A stores no compiler and no include folder.
    start(A, true);
    std::string text = ReadWholeFile(ini);
    EXPECT_EQ(text.find("Compiler_V"), std::string::npos) << text;
    EXPECT_EQ(text.find("Include_V"), std::string::npos) << text;
    EXPECT_NE(text.find("Options_V7 = \"\""), std::string::npos) << text;
    // Nor does a save of what the user left alone.
    SaveSettings();
    EXPECT_EQ(ReadWholeFile(ini), text);

    // B, started by the same user, compiles with its own.
    start(B, false);
    EXPECT_EQ(GlobalSettings->GetCompiler(v7).GetPath().str(), B + "talix.7/tlc");
    EXPECT_EQ(joined(*GlobalSettings, v7), B + "talix.7/");

    // What the user sets in B is kept, and holds for A too; set back to the
    // program's own, it is no longer stored.
    GlobalSettings->Compiler[v5] = WFilePath(WString(Dir / "mine/tlc"));
    GlobalSettings->AddIncludePath(v6, WString(Dir / "mine/inc/"));
    SaveSettings();
    text = ReadWholeFile(ini);
    EXPECT_NE(text.find("Compiler_V5 = \"" + (Dir / "mine/tlc") + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("Include_V6 = \"" + B + "talix.6/;" + (Dir / "mine/inc/") + "\""), std::string::npos) << text;
    EXPECT_EQ(text.find("Compiler_V7"), std::string::npos) << text;
    start(A, false);
    EXPECT_EQ(GlobalSettings->GetCompiler(v5).GetPath().str(), Dir / "mine/tlc");
    EXPECT_EQ(GlobalSettings->GetCompiler(v7).GetPath().str(), A + "talix.7/tlc");
    EXPECT_EQ(joined(*GlobalSettings, v7), A + "talix.7/");
    GlobalSettings->Compiler[v5] = WFilePath(WString(A + "talix.5/tlc"));
    SaveSettings();
    EXPECT_EQ(ReadWholeFile(ini).find("Compiler_V5"), std::string::npos) << ReadWholeFile(ini);
    delete GlobalSettings;
    GlobalSettings = nullptr;
}

// Settings of an earlier terminal of install A, which stored every row's
// compiler and include folder as absolute paths into A, read by install B
// while A is still there. A path of exactly the form of a row's default in
// an install's program folder is B's own place, start after start, whatever
// B saves, until the user chooses a path of that form in B's settings:
// that one then holds in B, but not in another install, and not once an
// older terminal has written something else in its place.
TEST_F(Location, AnEarlierTerminalsDefaultsAreTheRunningInstallsOwn)
{
    const std::string A = Dir / "A/bin/", B = Dir / "B/bin/", C = Dir / "C/bin/";
    for (const std::string& bin : {A, B, C})
        for (unsigned n : {3u, 4u, 5u, 6u, 7u}) Touch(bin + "talix." + std::to_string(n) + "/tlc", "#!/bin/sh\n");
    Touch(Dir / "mine/tlc");
    std::filesystem::create_directories(Dir / "mine/inc");
    std::filesystem::create_directories(Dir / "A/talix.6");
    const std::string ini = Dir / "home/v560term.ini";
    struct Row {
        const char* name;
        std::string storedCompiler, storedInclude;   // as the earlier terminal of A wrote them
        std::string compiler, include;               // what B takes
    } rows[] = {
        {"3", A + "talix.3/tlc", A + "talix.3/", B + "talix.3/tlc", B + "talix.3/"},
        // What the user set by hand in A stays: another path, a list around A's folder.
        {"4", Dir / "mine/tlc", A + "talix.4/;" + (Dir / "mine/inc/"), Dir / "mine/tlc",
         B + "talix.4/;" + (Dir / "mine/inc/")},
        // Not exactly a default's form: no closing '/'; a place outside a program folder.
        {"5", A + "talix.5/tlc", A + "talix.5", B + "talix.5/tlc", A + "talix.5"},
        {"6", A + "talix.6/tlc", Dir / "A/talix.6/", B + "talix.6/tlc", Dir / "A/talix.6/"},
        {"7", A + "talix.7/tlc", A + "talix.7/", B + "talix.7/tlc", B + "talix.7/"},
        // The form of another row's default.
        {"7-NG", A + "talix.6/tlc", A + "talix.7/", A + "talix.6/tlc", B + "talix.7/"},
    };
    std::string include = "[INCLUDE]\n", compiler = "[COMPILER]\n";
    for (const Row& r : rows) {
        include += std::string("Include_V") + r.name + " = \"" + r.storedInclude + "\"\n";
        compiler += std::string("Compiler_V") + r.name + " = \"" + r.storedCompiler + "\"\nOptions_V" + r.name +
                    " = \"\"\n";
    }
    const std::string earlier = "\n[EDITOR]\nEditor = \"/usr/bin/xdg-open\"\n\n" + include + "\n" + compiler;
    WriteWholeFile(ini, earlier);

    auto start = [&](const std::string& bin) {
        delete GlobalSettings;
        GlobalSettings = nullptr;
        IniResetForProgramFolder(bin);
        IniSetPath(ini);
        ASSERT_TRUE(IniInit());
        DialogScript quiet;
        CreateSettings();
    };
    auto joined = [](const Settings& s, int row) {
        std::string j;
        for (int k = 0; k < s.GetIncludePathCount(row); ++k) j += (k ? ";" : "") + s.GetIncludePath(row, k).str();
        return j;
    };
    auto expectRows = [&](const char* when) {
        for (int i = 0; i < Settings::VersionCount; ++i) {
            SCOPED_TRACE(std::string(when) + ", row " + rows[i].name);
            EXPECT_EQ(GlobalSettings->GetCompiler(i).GetPath().str(), rows[i].compiler);
            EXPECT_EQ(joined(*GlobalSettings, i), rows[i].include);
        }
    };
    const int v5 = 2, v7 = 4;

    start(B);
    expectRows("first start of B");
    // A save of rows the user left alone (OK in B's settings) keeps them as A
    // wrote them, for A; B reads them as its own again.
    GlobalSettings->LinkTCPPort = 4000;
    SaveSettings();
    std::string text = ReadWholeFile(ini);
    EXPECT_NE(text.find("Compiler_V7 = \"" + A + "talix.7/tlc\""), std::string::npos) << text;
    EXPECT_NE(text.find("Include_V3 = \"" + A + "talix.3/\""), std::string::npos) << text;
    EXPECT_EQ(text.find("Chosen"), std::string::npos) << text;
    start(B);
    expectRows("second start of B");

    // The user points B at another install's compiler and packages in B's settings.
    GlobalSettings->Compiler[v5] = WFilePath(WString(C + "talix.5/tlc"));
    GlobalSettings->IncludePath[v7] = {WString(A + "talix.7/"), WString(Dir / "mine/inc/")};
    SaveSettings();
    start(B);
    EXPECT_EQ(GlobalSettings->GetCompiler(v5).GetPath().str(), C + "talix.5/tlc");
    EXPECT_EQ(joined(*GlobalSettings, v7), A + "talix.7/;" + (Dir / "mine/inc/"));
    // Saved again unchanged, still chosen.
    SaveSettings();
    start(B);
    EXPECT_EQ(GlobalSettings->GetCompiler(v5).GetPath().str(), C + "talix.5/tlc");
    // Another install takes its own: the choice was made in B.
    start(C);
    EXPECT_EQ(GlobalSettings->GetCompiler(v5).GetPath().str(), C + "talix.5/tlc");
    EXPECT_EQ(joined(*GlobalSettings, v7), C + "talix.7/;" + (Dir / "mine/inc/"));
    start(A);
    EXPECT_EQ(GlobalSettings->GetCompiler(v5).GetPath().str(), A + "talix.5/tlc");

    // An older terminal of A, which knows no choice, writes its own rows back.
    text = ReadWholeFile(ini);
    for (const char* name : {"Compiler_V5", "Include_V7"}) {
        const std::string key = name;
        size_t at = text.find("\n" + key + " = ");
        ASSERT_NE(at, std::string::npos) << key << "\n" << text;
        size_t end = text.find('\n', at + 1);
        text.replace(at, end - at,
                     "\n" + key + " = \"" + A + (key == "Compiler_V5" ? "talix.5/tlc\"" : "talix.7/\""));
    }
    WriteWholeFile(ini, text);
    start(B);
    EXPECT_EQ(GlobalSettings->GetCompiler(v5).GetPath().str(), B + "talix.5/tlc");
    EXPECT_EQ(joined(*GlobalSettings, v7), B + "talix.7/");

    // Set back to B's own in B, nothing of the row is stored.
    GlobalSettings->Compiler[v5] = WFilePath(WString(Dir / "mine/tlc"));
    SaveSettings();
    GlobalSettings->Compiler[v5] = WFilePath(WString(B + "talix.5/tlc"));
    SaveSettings();
    text = ReadWholeFile(ini);
    EXPECT_EQ(text.find("Compiler_V5"), std::string::npos) << text;

    // The settings of the earlier terminal loaded from a file are B's own
    // too: they name no other program, so nothing is asked.
    WriteWholeFile(Dir / "earlier.ini", earlier);
    {
        DialogScript script;
        ASSERT_TRUE(GlobalSettings->Import(WFilePath(WString(Dir / "earlier.ini"))));
    }
    expectRows("imported");
    delete GlobalSettings;
    GlobalSettings = nullptr;
}

TEST_F(Location, UnreadableFileIsShownOnceAndNothingIsStored)
{
    std::filesystem::create_directories(Dir / "ini.d/v560term.ini");   // a folder cannot be read as a file
    IniSetPath(Dir / "ini.d/v560term.ini");
    ASSERT_TRUE(IniInit());
    DialogScript script;
    script.ExpectBox("Error", "All changes will be lost after program termination!");
    EXPECT_EQ(IniOpen(), nullptr);
    EXPECT_EQ(IniOpen(), nullptr);   // no second box
    Settings s;
    s.Load();
    s.Save();
    EXPECT_EQ(s.CommTCPPort, 54491);
}

// Where the file system keeps no locks, a save held up at the lock file
// beside the ini is told with that file named and what stands there, in the
// settings' own message as in an export's: the error alone points at the
// ini, and the user has nothing to look for.
TEST_F(Location, ASaveHeldUpAtTheLockFileNamesIt)
{
    const std::string ini = Dir / "v560term.ini", exported = Dir / "export.ini";
    WriteWholeFile(ini, "[MISC]\n");
    WriteWholeFile(exported, "");
    mkfifo((ini + ".lock").c_str(), 0666);
    std::filesystem::create_directory(exported + ".lock");
    IniSetPath(ini);
    ASSERT_TRUE(IniInit());
    DialogScript script;
    script.ExpectBox("Error", "The settings were not saved to: \"" + ini +
                                  "\"\r\nError: Invalid argument (22)\r\nLock file: \"" + ini +
                                  ".lock\" is a FIFO, no lock file; saves go on once it is moved away.\r\n\r\n"
                                  "The file is left as it was: ");
    script.ExpectBox("Error", "Cannnot write to: \"" + exported +
                                  "\"\r\nError: Invalid argument (22)\r\nLock file: \"" + exported +
                                  ".lock\" is a folder, no lock file; saves go on once it is moved away.");
    FlockRefusal = ENOLCK;
    Settings s;
    s.Save();
    s.Export(WFilePath(exported.c_str()));
    FlockRefusal = 0;
    EXPECT_EQ(ReadWholeFile(ini), "[MISC]\n");
    EXPECT_EQ(ReadWholeFile(exported), "");
}

// What Load Settings took is kept in the ini file for the next start. Where
// the file cannot take it, the import says so at once, and the file stays
// as it was: a save held up at its lock file, an ini that could not be read
// at the start.
TEST_F(Location, AnImportIsKeptForTheNextStartOrToldAtOnce)
{
    const std::string ini = Dir / "v560term.ini", plant = Dir / "plant.ini";
    WriteWholeFile(ini, "[LINK]\nLinkTCPPort = 1\n");
    WriteWholeFile(plant, "[LINK]\nLinkTCPPort = 4321\n[MISC]\nMsgFontSize = \"12\"\n");
    IniSetPath(ini);
    ASSERT_TRUE(IniInit());
    {
        Settings s;
        s.Load();
        ASSERT_TRUE(s.Import(WFilePath(plant.c_str())));
        s.SaveImported();
    }
    Settings next;
    next.Load();
    EXPECT_EQ(next.LinkTCPPort, 4321);
    EXPECT_EQ(next.MsgFontSize, "12");

    const std::string kept = ReadWholeFile(ini);
    WriteWholeFile(plant, "[LINK]\nLinkTCPPort = 5555\n");
    ASSERT_EQ(mkfifo((ini + ".lock").c_str(), 0666), 0);
    DialogScript script;
    script.ExpectBox("Error", "The imported settings were not saved to: \"" + ini +
                                  "\"\r\nError: Invalid argument (22)\r\nLock file: \"" + ini + ".lock\" is a FIFO")
        .Inspect([](const wlib::BoxRequest& r) {
            EXPECT_GE(r.Text.Position("\r\n\r\nThe file is left as it was: the imported settings are used until "
                                      "program termination and then lost!"),
                      0);
        });
    FlockRefusal = ENOLCK;
    ASSERT_TRUE(next.Import(WFilePath(plant.c_str())));
    next.SaveImported();
    FlockRefusal = 0;
    EXPECT_EQ(next.LinkTCPPort, 5555);   // in use until the end
    EXPECT_EQ(ReadWholeFile(ini), kept);

    // An ini that could not be read at the start was told then; the import is
    // told again, with that reason.
    IniResetForProgramFolder(Prog);
    std::filesystem::create_directories(Dir / "ini.d/v560term.ini");
    IniSetPath(Dir / "ini.d/v560term.ini");
    ASSERT_TRUE(IniInit());
    script.ExpectBox("Error", "Cannot open Ini-File: ");
    script.ExpectBox("Error", "The imported settings were not saved to: \"" + (Dir / "ini.d/v560term.ini") +
                                  "\"\r\nError: Is a directory (21)\r\n\r\nThe file is left as it was");
    Settings unread;
    unread.Load();
    ASSERT_TRUE(unread.Import(WFilePath(plant.c_str())));
    unread.SaveImported();
    EXPECT_EQ(unread.LinkTCPPort, 5555);
}

// Load Settings of a FIFO names it as what it is, at once, and changes nothing.
TEST_F(Location, AnImportOfAFifoNamesItAndChangesNothing)
{
    const std::string ini = Dir / "v560term.ini", fifo = Dir / "plant.ini";
    WriteWholeFile(ini, "[LINK]\nLinkTCPPort = 1\n");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    IniSetPath(ini);
    ASSERT_TRUE(IniInit());
    Settings s;
    s.Load();
    DialogScript script;
    script.ExpectBox("Error", "Cannnot open: \"" + fifo + "\"\r\nError: not a regular file")
        .Inspect([&](const wlib::BoxRequest& r) {
            EXPECT_EQ(r.Text.str(), "Cannnot open: \"" + fifo + "\"\r\nError: not a regular file");
        });
    EXPECT_FALSE(s.Import(WFilePath(fifo.c_str())));
    EXPECT_EQ(s.LinkTCPPort, 1);
}

namespace {
class SettingsFile : public Location {
protected:
    // Imports text as a settings file into s.
    void Import(Settings& s, const std::string& text)
    {
        std::string p = Dir / "import.ini";
        WriteWholeFile(p, text);
        s.Import(WFilePath(p.c_str()));
    }
};
}  // namespace

TEST_F(SettingsFile, ReadingKeepsWhatTheFileLacks)
{
    Settings s;
    s.CommPort = 3;
    s.CommUseNet = 1;
    s.IncludePath[2] = {"first/", "second/"};
    Import(s, "[LINK]\nLinkBaud = 115200\n[COMM]\n[INCLUDE]\nInclude_V3 = \"a;;b\"\n");
    EXPECT_EQ(s.CommPort, 3);
    EXPECT_EQ(s.CommUseNet, 1);
    EXPECT_EQ(s.LinkBaud, 5);
    EXPECT_EQ(s.IncludePath[0], (WVector<WString>{"a", "", "b"}));
    EXPECT_EQ(s.IncludePath[2], (WVector<WString>{"first/"}));   // only the first folder survives a missing key
}

TEST_F(SettingsFile, ValuesAndTheirTables)
{
    ReportCapture reports;
    Settings s;
    Import(s, "[COMM]\nCommBaud = 0\nCommPort = \"com2\"\nCommFrame = \"7E2\"\nCommUseNet = yes\nCommTCPPort = 70000\n"
              "[LINK]\nLinkBaud = 12345\n[MISC]\nMsgFont = \"Terminal\"\n[MANUAL]\nHelpLanguage = 5\n"
              "[CAL]\nCalAinFilterLength = 0\n[COMPILER]\nWarningLevel = 4294967297\n");
    EXPECT_EQ(s.CommBaud, 6);                 // automatic baud detection
    EXPECT_EQ(s.CommPort, 0);                 // "com2" is not in the table
    EXPECT_EQ(s.CommFrame, 12);
    EXPECT_EQ(s.CommUseNet, 1);
    EXPECT_EQ(s.CommTCPPort, 54491);          // unusable numbers keep the current value
    EXPECT_EQ(s.LinkBaud, 0);
    EXPECT_EQ(s.HelpLanguage, 0);
    EXPECT_EQ(s.CalAinFilterLength, 10);
    EXPECT_EQ(s.WarningLevel, 3);             // the default, not 1 as cut to 32 bits
    EXPECT_EQ(s.GetMsgFont(), "9.Terminal.Normal.CharSet=255");
    EXPECT_EQ(s.GetCommDataBits(), 7);
    EXPECT_EQ(s.GetCommParity(), 'E');
    EXPECT_EQ(s.GetCommStopBits(), 2);
    std::vector<std::string> expected = {
        "Internal error: Invalid WarningLevel: 4294967297 (0, settings:0)",
        "Internal error: Invalid Serial Port: com2 (0, settings:608)",
        "Internal error: Invalid CommTCPPort: 70000 (0, settings:0)",
        "Internal error: Invalid Baudrate: 12345 (0, settings:581)",
        "Internal error: Invalid CalAinFilterLength: 0 (0, settings:0)",
        "Internal error: Invalid HelpLanguage: 5 (0, settings:0)",
    };
    EXPECT_EQ(reports.Messages(), expected);
}

namespace {
struct CheckStop {
    std::string Text;
};
void ThrowCheck(const char* kind, const char* message, int, const char* file, int line)
{
    throw CheckStop{std::string(kind) + message + " @" + file + ":" + std::to_string(line)};
}
template <typename F> std::string CheckTextOf(F f)
{
    TermCheckRoutine old = SetTermCheckRoutine(ThrowCheck);
    std::string text;
    try {
        f();
    } catch (const CheckStop& c) {
        text = c.Text;
    }
    SetTermCheckRoutine(old);
    return text;
}
}  // namespace

TEST_F(SettingsFile, TableEntriesAndIndexChecks)
{
    EXPECT_EQ(Settings::GetPortName(8), "COM9");
    EXPECT_EQ(Settings::GetBaud(3), 38400ul);
    EXPECT_EQ(Settings::GetBaud(6), 0ul);
    EXPECT_EQ(Settings::GetFrameName(10), "7N2");
    EXPECT_EQ(Settings::GetFrameName(19), "8S2");
    EXPECT_EQ(Settings::GetFontName(1), "Lucida Console");
    EXPECT_EQ(Settings::GetLanguageName(0), "English");
    EXPECT_EQ(CheckTextOf([] { Settings::GetBaud(7); }), "Check failed: aIdx < MaxBaud @settings:565");
    EXPECT_EQ(CheckTextOf([] { Settings::GetPortName(9); }), "Check failed: aIdx < MaxPort @settings:592");
    EXPECT_EQ(CheckTextOf([] { Settings::GetFrameName(20); }), "Check failed: aIdx < MaxFrame @settings:619");
    EXPECT_EQ(CheckTextOf([] { Settings::GetFontName(3); }), "Check failed: aIdx < MaxFont @settings:646");
    EXPECT_EQ(CheckTextOf([] { Settings::GetLanguageName(-1); }),
              "Check failed: Idx >= 0 && Idx < MaxLanguage @settings:837");
    EXPECT_EQ(CheckTextOf([] { Settings().GetIncludePath(0, 1); }),
              "Check failed: aIdx >= 0 && aIdx < IncludePath[aVersionIdx].GetCount() @settings:689");
}

TEST_F(SettingsFile, DefaultsAndDerivedValues)
{
    Settings s;
    EXPECT_EQ(s.GetMsgFont(), "9.Courier New.Normal");
    EXPECT_EQ(s.GetLinkConnection(), "COM1");
    EXPECT_EQ(s.GetLinkPortOrBaud(), 38400ul);
    EXPECT_FALSE(s.IsLinkAutoBaud());
    EXPECT_EQ(s.GetCommHandshake(), 'D');
    EXPECT_EQ(s.GetCommTermChar(), 13);
    EXPECT_EQ(s.GetCommSendDelay(), 20);
    s.LinkUseNet = 1;
    EXPECT_EQ(s.GetLinkConnection(), "link:v560");
    EXPECT_EQ(s.GetLinkPortOrBaud(), 54490ul);
    s.CommSendDelay = "  35x";
    s.CommTermChar = "none";
    EXPECT_EQ(s.GetCommSendDelay(), 35);
    EXPECT_EQ(s.GetCommTermChar(), 0);
    EXPECT_EQ(Settings::GetLanguageName(1), "German");
    EXPECT_EQ(Settings::GetBaudIndex(115200), 5);
    {
        EnvGuard env;
        env.Set("LANG", "de_DE.UTF-8");
        EXPECT_EQ(Settings().HelpLanguage, 1);
        env.Set("LC_ALL", "en_GB.UTF-8");
        EXPECT_EQ(Settings().HelpLanguage, 0);
    }
}

TEST_F(SettingsFile, ImportingAMissingFileCreatesItEmpty)
{
    Settings s;
    s.IncludePath[1] = {"x/", "y/"};
    s.WarningLevel = 1;
    std::string p = Dir / "new.ini";
    s.Import(WFilePath(p.c_str()));
    EXPECT_TRUE(std::filesystem::exists(p));
    EXPECT_EQ(ReadWholeFile(p), "");
    EXPECT_EQ(s.WarningLevel, 1);
    EXPECT_EQ(s.IncludePath[1], (WVector<WString>{"x/"}));
}

TEST_F(SettingsFile, ImportAndExportErrorsAreShown)
{
    Settings s;
    DialogScript script;
    std::string bad = Dir / "missing/x.ini";
    script.ExpectBox("Error", "Cannnot open: \"" + bad + "\"\r\nError: No such file or directory (2)");
    script.ExpectBox("Error", "Cannnot write to: \"" + bad + "\"\r\nError: No such file or directory (2)");
    s.Import(WFilePath(bad.c_str()));
    s.Export(WFilePath(bad.c_str()));
}

// Save Settings As onto what cannot take the settings: a FIFO or a device
// is refused by name and stays what it was; a write that fails (the file
// size limit stands in for a full disk) keeps an older file as it was and
// leaves no file where there was none, nor takes away a link that led there.
TEST_F(SettingsFile, AnExportThatCannotBeWrittenNamesWhyAndLeavesNothing)
{
    const std::string fifo = Dir / "plant.ini", device = Dir / "full.ini", fresh = Dir / "fresh.ini",
                      old = Dir / "old.ini", link = Dir / "link.ini", linked = Dir / "linked.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/full", device.c_str()), 0);
    ASSERT_EQ(symlink("linked.ini", link.c_str()), 0);   // to a file not there yet
    WriteWholeFile(old, "[LINK]\nLinkTCPPort = 1\n");
    Settings s;
    const struct {
        std::string File;
        bool Limited;   // the write runs into the file size limit
        const char* Error;
    } rows[] = {
        {fifo, false, "not a regular file"},
        {device, false, "not a regular file"},
        {fresh, true, "File too large (27)"},
        {old, true, "File too large (27)"},
        {link, false, "No such file or directory (2)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.File);
        rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        {
            DialogScript script;
            const std::string text = "Cannnot write to: \"" + r.File + "\"\r\nError: " + r.Error;
            script.ExpectBox("Error", text).Inspect([&](const wlib::BoxRequest& b) { EXPECT_EQ(b.Text.str(), text); });
            rlimit small = saved;
            small.rlim_cur = 64;
            if (r.Limited) {
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            }
            s.Export(WFilePath(r.File.c_str()));
            setrlimit(RLIMIT_FSIZE, &saved);
        }
        signal(SIGXFSZ, oldHandler);
    }
    struct stat st {};
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(std::filesystem::exists(fresh));
    // The user's link stays.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadWholeFile(old), "[LINK]\nLinkTCPPort = 1\n");
}

TEST_F(SettingsFile, ExportKeepsOtherSectionsOfTheTarget)
{
    Settings s;
    s.LinkTCPPort = 1234;
    std::string p = Dir / "export.ini";
    WriteWholeFile(p, "; mine\n[Buttons]\nb1=\"x\"\n");
    s.Export(WFilePath(p.c_str()));
    std::string text = ReadWholeFile(p);
    EXPECT_EQ(text.rfind("; mine\n[Buttons]\nb1=\"x\"\n\n[EDITOR]\n", 0), 0u);
    EXPECT_NE(text.find("\nLinkTCPPort = 1234\n"), std::string::npos);
    Settings back;
    back.Import(WFilePath(p.c_str()));
    EXPECT_EQ(back.LinkTCPPort, 1234);
}

TEST_F(SettingsFile, ImportedProgramsNeedTheUsersConsent)
{
    const std::string text = "[EDITOR]\nEditor = \"/tmp/evil\"\n[COMPILER]\nCompiler_V6 = \"/tmp/evil-tlc\"\n"
                             "WarningLevel = 1\n[MISC]\nRemoteDisplay = \"/tmp/rd\"\n";
    for (int answer : {WIDNO, WIDYES}) {
        Settings s;
        const WFilePath editor = s.Editor, compiler = s.Compiler[3];
        DialogScript script;
        script.ExpectBox("Warning", "Compiler V6: /tmp/evil-tlc").Answer(answer).Inspect([](const wlib::BoxRequest& r) {
            EXPECT_GE(r.Text.Position("Editor: /tmp/evil"), 0);
            EXPECT_GE(r.Text.Position("Remote display: /tmp/rd"), 0);
        });
        Import(s, text);
        EXPECT_EQ(s.WarningLevel, 1);   // the rest is taken either way
        if (answer == WIDNO) {
            EXPECT_EQ(s.Editor, editor);
            EXPECT_EQ(s.Compiler[3], compiler);
            EXPECT_TRUE(s.RemoteDisplay.IsEmpty());
        } else {
            EXPECT_EQ(s.Editor.GetPath(), "/tmp/evil");
            EXPECT_EQ(s.Compiler[3].GetPath(), "/tmp/evil-tlc");
        }
    }
    // A file naming the same programs asks nothing.
    Settings s;
    DialogScript quiet;
    Import(s, "[EDITOR]\nEditor = \"/usr/bin/xdg-open\"\n");
}

// Commands between backquotes in the compiler options run before a compile:
// new ones are shown and asked for like a new compiler; plain options are not.
TEST_F(SettingsFile, ImportedOptionCommandsNeedTheUsersConsent)
{
    struct Row {
        const char* Options;
        bool Asks;
        int Answer;
        const char* Kept;
    } rows[] = {
        {"-O2 -g", false, 0, "-O2 -g"},
        {"-I`/tmp/evil`", true, WIDNO, ""},
        {"-I`/tmp/evil`", true, WIDYES, "-I`/tmp/evil`"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Options);
        Settings s;
        s.CompilerOptions[3] = "";
        DialogScript script;
        if (r.Asks)
            script.ExpectBox("Warning", std::string("Compiler options V6: ") + r.Options).Answer(r.Answer);
        Import(s, std::string("[COMPILER]\nOptions_V6 = \"") + r.Options + "\"\n");
        EXPECT_EQ(s.CompilerOptions[3].str(), r.Kept);
    }
}
