// The Build page in the terminal run from start to exit: the sources of a
// command-line project, Build/Make with our tlc through v560cif, and find in
// project.
#include "UiHarness.h"

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <regex>

namespace {
// The dump's lines of a control: "KIND NAME "TEXT"..." and, for a list, its rows.
std::string ControlText(const std::string& dump, const std::string& kindAndName)
{
    size_t at = dump.find(kindAndName + " \"");
    if (at == std::string::npos) return "?";
    size_t q = at + kindAndName.size() + 2;
    return dump.substr(q, dump.find('"', q) - q);
}

// The rows of the list NAME, each its cells joined by "\t" (as the dump writes them).
std::vector<std::string> ListRows(const std::string& dump, const std::string& name)
{
    std::vector<std::string> rows;
    std::istringstream in(dump);
    bool inside = false;
    size_t depth = 0;
    for (std::string line; std::getline(in, line);) {
        size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) continue;
        if (line.compare(indent, 9 + name.size(), "ListView " + name) == 0) {
            inside = true;
            depth = indent;
            continue;
        }
        if (!inside) continue;
        if (indent <= depth || line.compare(indent, 4, "row ") != 0) break;
        size_t q = line.find('"');
        rows.push_back(line.substr(q + 1, line.rfind('"') - q - 1));
    }
    return rows;
}

// The first cell of each row.
std::vector<std::string> Names(const std::vector<std::string>& rows)
{
    std::vector<std::string> out;
    for (auto& r : rows) out.push_back(r.substr(0, r.find("\\t")));
    return out;
}

// The Build page's status line: the label_1 whose text counts objects, or failed.
std::string StatusLine(const std::string& dump)
{
    std::smatch m;
    std::regex re("Label label_1 \"([0-9]+ Objects - [^\"]*|Compil[^\"]*)\"");
    return std::regex_search(dump, m, re) ? m[1].str() : "?";
}

const std::string Clean = "PROGRAM Small;\nCONFIG VERSION = $62333031;\nINCLUDE \"part\";\nVAR x: INTEGER;\n"
                          "BEGIN\n  x := Start;\n  x := x + 1;\n  IF x > 2 THEN\n    x := 0;\nEND.\n";
}  // namespace

class BuildScript : public TermScript {
protected:
    void SetUp() override
    {
        std::string term = V560TERM_PATH;
        Tlc = term.substr(0, term.rfind('/') + 1) + "tlc";
        WriteIni(1);
        WriteAll(Box / "v560term.ini", Ini() + "\n[COMPILER]\nCompiler_V7=\"" + Tlc + "\"\nOptions_V7=\"\"\n");
        Proj = Box / "proj/";
        mkdir(Proj.c_str(), 0700);
    }
    int RunProject(const std::string& script, std::map<std::string, std::string> vars = {})
    {
        vars["@PROJECT@"] = Proj;
        return WaitExit(Start(script, vars, {"-tlc", Proj + "main.tlc"}).Pid, 90);
    }
    std::string Tlc, Proj;
};

TEST_F(BuildScript, CommandLineProjectListsItsIncludesInIncludeOrder)
{
    const std::string main = "PROGRAM M;\nINCLUDE \"first\";\n{ INCLUDE \"not this\" }\nINCLUDE \"second.tli\";\n";
    const std::string first = "CONST A = 1;\n", second = "CONST B = 2;\n";
    WriteAll(Proj + "main.tlc", main);
    WriteAll(Proj + "first.tli", first);
    WriteAll(Proj + "second.tli", second);
    ASSERT_EQ(RunProject("build-scan"), 0) << Log();
    std::string dump = ReadAll(Box / "scan.txt");
    std::vector<std::string> rows = ListRows(dump, "lv_Sources");
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"main.tlc", "first.tli", "second.tli"})) << dump;
    EXPECT_EQ(StatusLine(dump), "3 Objects - " + std::to_string(main.size() + first.size() + second.size()) + " Bytes");
    EXPECT_EQ(ControlText(dump, "Label label_jtb"), Proj + "main.tlc");
}

TEST_F(BuildScript, MakeOfACleanSourceLoadsTheExecutable)
{
    WriteAll(Proj + "main.tlc", Clean);
    WriteAll(Proj + "part.tli", "CONST Start: INTEGER = 1;\n");
    ASSERT_EQ(RunProject("build-make", {{"@CAPTION@", "Compiled Ok\\."}}), 0) << Log();
    std::string dump = ReadAll(Box / "make.txt");
    EXPECT_EQ(StatusLine(dump).substr(0, 12), "2 Objects - ") << dump;
    struct stat st {};
    EXPECT_EQ(stat((Proj + "main.tlx").c_str(), &st), 0);
    // The executable became the project's target, kept in the history at the exit.
    EXPECT_NE(Ini().find("main.tlc;main.tlx;"), std::string::npos) << Ini();
}

// No compiler and no include folder set: the version row's defaults beside the program take
// the terminal's own new project, whose standard packages they hold.
TEST_F(BuildScript, ANewProjectBuildsOnTheDefaultSettings)
{
    WriteIni(1);
    ASSERT_EQ(Run("build-new", {{"@PROJECT@", Proj}}), 0) << Log();
    std::string dump = ReadAll(Box / "new.txt");
    const std::string term = V560TERM_PATH;
    const std::string std7 = term.substr(0, term.rfind('/') + 1) + "talix.7";
    std::vector<std::string> sources = ListRows(dump, "lv_Sources");
    ASSERT_EQ(sources.size(), 3u) << dump;
    EXPECT_EQ(Names(sources), (std::vector<std::string>{"fresh.tlc", "STDLIB.tli", "STDERR.tli"}));
    EXPECT_NE(sources[1].find(std7), std::string::npos) << sources[1];
    // A program without CONFIG VERSION compiles with its one warning.
    EXPECT_EQ(StatusLine(dump), "Compiled with 1 warning(s).");
    std::vector<std::string> rows = ListRows(dump.substr(dump.find("Form TabFormBuilder")), "lv_1");
    ASSERT_EQ(rows.size(), 1u) << dump;
    EXPECT_EQ(rows[0], "fresh.tlc\\t11\\tWarning 17\\tVERSION directive missing");
    EXPECT_EQ(ReadAll(Proj + "fresh.tlx").substr(0, 7), "TLX!103");
    EXPECT_NE(Ini().find("fresh.tlc;fresh.tlx;"), std::string::npos) << Ini();
}

namespace {
// A text as a quoted argument of a script step: '"' escaped.
std::string ScriptText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out;
}

// A file name as a regular expression of a script step that matches it alone.
std::string ScriptPattern(const std::string& name)
{
    std::string out;
    for (char c : name) {
        if (std::string(".^$|()[]{}*+?\\").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return ScriptText(out);
}
}  // namespace

// File/New/Project under names a user gives: with a dot (the source's
// extension is added), named like a type, a constant or a built-in of the
// compiler, and with '"' in the file's or the folder's name. Each project
// opens on its new source, builds with Make through the bridge and our tlc,
// and its executable is sent to the controller and started.
TEST_F(BuildScript, ANewProjectUnderAnyNameOpensBuildsAndRuns)
{
    struct Case {
        std::string folder, answer, source;
    } cases[] = {
        {"dotted/", "plant.v2", "plant.v2.tlc"},
        {"dotted/", "a.b", "a.b.tlc"},
        {"types/", "Integer", "Integer.tlc"},
        {"consts/", "Pi", "Pi.tlc"},
        {"consts/", "e", "e.tlc"},
        {"quote/", "my\"plant", "my\"plant.tlc"},
        {"quote\"mark/", "fresh", "fresh.tlc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + c.answer);
        const std::string folder = Box / c.folder;
        mkdir(folder.c_str(), 0700);
        const std::string log = Box / "requests.txt";
        unlink(log.c_str());
        {
            Simulator sim({"--request-log", log});
            ASSERT_GT(sim.Port, 0);
            WriteIni(sim.Port);
            ASSERT_EQ(Run("build-new-run", {{"@ANSWER@", ScriptText(folder + c.answer)},
                                            {"@FOLDER@", ScriptText(folder)},
                                            {"@SOURCE@", ScriptPattern(c.source)}}),
                      0)
                << Log();
        }
        std::string dump = ReadAll(Box / "made.txt");
        EXPECT_EQ(StatusLine(dump), "Compiled with 1 warning(s).") << dump;
        const std::string base = c.source.substr(0, c.source.size() - 4);
        EXPECT_EQ(ReadAll(folder + base + ".tlx").substr(0, 7), "TLX!103");
        std::istringstream in(ReadAll(log));
        std::vector<std::string> requests;
        for (std::string l; std::getline(in, l);) requests.push_back(l);
        auto sent = std::find(requests.begin(), requests.end(), "17 sys:default.tlx");
        EXPECT_NE(sent, requests.end()) << ReadAll(log);
        EXPECT_NE(std::find(sent, requests.end(), "01"), requests.end()) << ReadAll(log);
    }
}

// Two installs side by side, each its own programs and TALIX folders: the
// first start of A stores no compiler, so the terminal of B, started later
// by the same user, builds a new project with B's compiler and packages.
TEST_F(BuildScript, ASecondInstallBuildsWithItsOwnCompiler)
{
    const std::string term = V560TERM_PATH;
    const std::string built = term.substr(0, term.rfind('/') + 1);
    const std::string ran = Box / "ran.txt";
    for (const std::string install : {"A", "B"}) {
        const std::string bin = Box / (install + "/");
        mkdir(bin.c_str(), 0700);
        // Hard links: the program folder is where the program was started from.
        for (const char* p : {"v560term", "v560cif"}) ASSERT_EQ(link((built + p).c_str(), (bin + p).c_str()), 0) << p;
        for (const char* v : {"talix.6", "talix.7"}) {
            const std::string talix = bin + v + "/";
            mkdir(talix.c_str(), 0700);
            for (const char* f : {"STDLIB.tli", "STDERR.tli"})
                ASSERT_EQ(symlink((built + v + "/" + f).c_str(), (talix + f).c_str()), 0);
            // The install's compiler says which install it is, then compiles.
            WriteAll(talix + "tlc", "#!/bin/sh\necho " + install + " >> '" + ran + "'\nexec '" + built + "tlc' \"$@\"\n");
            chmod((talix + "tlc").c_str(), 0700);
        }
    }
    unlink((Box / "v560term.ini").c_str());
    Program = Box / "A/v560term";
    // The libraries are the build's, beside its programs.
    const std::vector<std::string> libs = {"-l", built + ".."};
    ASSERT_EQ(WaitExit(Start("first-quit", {}, libs).Pid, 90), 0) << Log();
    const std::string ini = Ini();
    EXPECT_EQ(ini.find("Compiler_V"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("Include_V"), std::string::npos) << ini;

    Program = Box / "B/v560term";
    ASSERT_EQ(WaitExit(Start("build-new", {{"@PROJECT@", Proj}}, libs).Pid, 90), 0) << Log();
    EXPECT_EQ(ReadAll(ran), "B\n");
    const std::vector<std::string> sources = ListRows(ReadAll(Box / "new.txt"), "lv_Sources");
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_NE(sources[1].find(Box / "B/talix.6"), std::string::npos) << sources[1];
    EXPECT_EQ(ReadAll(Proj + "fresh.tlx").substr(0, 7), "TLX!103");
}

// Settings of an earlier terminal of install A, which stored the compiler and
// include folder of every row as paths into A, and the terminal of this
// tree started on them while A is still there: Make compiles with this
// tree's compiler and packages, and the settings dialog shows them. OK there
// keeps it so; a compiler the user types there holds.
TEST_F(BuildScript, AnEarlierTerminalsSettingsBuildWithTheStartedInstall)
{
    const std::string term = V560TERM_PATH;
    const std::string built = term.substr(0, term.rfind('/') + 1);
    const std::string A = Box / "A/bin/", ran = Box / "ran.txt";
    for (const char* v : {"talix.3", "talix.4", "talix.5", "talix.6", "talix.7"}) {
        const std::string talix = A + v + "/";
        std::filesystem::create_directories(talix);
        for (const char* f : {"STDLIB.tli", "STDERR.tli"})
            ASSERT_EQ(symlink((built + v + "/" + f).c_str(), (talix + f).c_str()), 0);
        // A's compiler says that it ran, then compiles.
        WriteAll(talix + "tlc", "#!/bin/sh\necho A >> '" + ran + "'\nexec '" + built + "tlc' \"$@\"\n");
        chmod((talix + "tlc").c_str(), 0700);
    }
    std::string include = "\n[INCLUDE]\n", compiler = "\n[COMPILER]\n";
    for (const char* row : {"3", "4", "5", "6", "7", "7-NG"}) {
        const std::string n = std::string(row).substr(0, 1);
        include += std::string("Include_V") + row + " = \"" + A + "talix." + n + "/\"\n";
        compiler += std::string("Compiler_V") + row + " = \"" + A + "talix." + n + "/tlc\"\nOptions_V" + row +
                    " = \"\"\n";
    }
    WriteIni(1);
    WriteAll(Box / "v560term.ini", Ini() + include + compiler);
    const std::string own = built + "talix.7/tlc", ownInclude = built + "talix.7/";

    // Make of a new project in its own folder: which compiler ran, where its packages came from.
    auto make = [&](const std::string& name) {
        const std::string proj = Box / (name + "/");
        mkdir(proj.c_str(), 0700);
        unlink(ran.c_str());
        ASSERT_EQ(Run("build-new", {{"@PROJECT@", proj}}), 0) << Log();
        const std::vector<std::string> sources = ListRows(ReadAll(Box / "new.txt"), "lv_Sources");
        ASSERT_EQ(sources.size(), 3u);
        EXPECT_NE(sources[1].find(built + "talix.7"), std::string::npos) << sources[1];
        EXPECT_EQ(ReadAll(proj + "fresh.tlx").substr(0, 7), "TLX!103");
    };
    make("first");
    EXPECT_EQ(ReadAll(ran), "");

    // OK in the settings, the row left as it shows: the next start builds alike.
    ASSERT_EQ(Run("settings-earlier", {{"@OWNINC@", ScriptPattern(ownInclude)},
                                       {"@OWN@", ScriptPattern(own)},
                                       {"@PICK@", ScriptText(own)}}),
              0)
        << Log();
    make("second");
    EXPECT_EQ(ReadAll(ran), "");

    // The user types A's compiler there: it is the one Make runs from then on.
    ASSERT_EQ(Run("settings-earlier", {{"@OWNINC@", ScriptPattern(ownInclude)},
                                       {"@OWN@", ScriptPattern(own)},
                                       {"@PICK@", ScriptText(A + "talix.7/tlc")}}),
              0)
        << Log();
    make("third");
    EXPECT_EQ(ReadAll(ran), "A\n");
}

TEST_F(BuildScript, MakeWithAnErrorListsItAndShowsTheLine)
{
    std::string broken = Clean;
    broken.replace(broken.find("x + 1"), 5, "x + ");   // line 7
    WriteAll(Proj + "main.tlc", broken);
    WriteAll(Proj + "part.tli", "CONST Start: INTEGER = 1;\n");
    ASSERT_EQ(RunProject("build-make", {{"@CAPTION@", "main\\.tlc"}}), 0) << Log();
    std::string dump = ReadAll(Box / "make.txt");
    EXPECT_EQ(StatusLine(dump), "Compilation failed") << dump;
    std::vector<std::string> rows = ListRows(dump.substr(dump.find("Form TabFormBuilder")), "lv_1");
    ASSERT_EQ(rows.size(), 1u) << dump;
    EXPECT_EQ(rows[0].substr(0, rows[0].find("\\tError")), "main.tlc\\t7") << rows[0];
    EXPECT_EQ(ControlText(dump, "Label label_jtb"), Proj + "main.tlc");
    struct stat st {};
    EXPECT_NE(stat((Proj + "main.tlx").c_str(), &st), 0);
}

TEST_F(BuildScript, IncludeCycleEndsAndGrepCountsMatches)
{
    WriteAll(Proj + "main.tlc", "PROGRAM C;\nINCLUDE \"back\";\n");
    WriteAll(Proj + "back.tli", "include \"main.tlc\"; { include }\n");
    ASSERT_EQ(RunProject("build-grep"), 0) << Log();
    std::string cycle = ReadAll(Box / "cycle.txt");
    EXPECT_EQ(Names(ListRows(cycle, "lv_Sources")), (std::vector<std::string>{"main.tlc", "back.tli", "main.tlc"}));
    std::string grep = ReadAll(Box / "grep.txt");
    // Comments skipped, case ignored: both lines of main.tlc and the one of back.tli, twice
    // main.tlc as it is listed twice.
    EXPECT_EQ(ControlText(grep, "Label label_2"), "3 match(es) in 3 file(s)") << grep;
    EXPECT_EQ(Names(ListRows(grep, "lv_1")), (std::vector<std::string>{"main.tlc", "back.tli", "main.tlc"}));
}

TEST_F(BuildScript, ThePathsPanelAddsAFolderToTheProject)
{
    WriteAll(Proj + "main.tlc", Clean);
    WriteAll(Proj + "part.tli", "CONST Start: INTEGER = 1;\n");
    const std::string extra = Box / "extra";
    mkdir(extra.c_str(), 0700);
    ASSERT_EQ(RunProject("build-paths", {{"@EXTRA@", extra}}), 0) << Log();
}

TEST_F(BuildScript, TheViewerFollowsTheShownSourceOnDisk)
{
    WriteAll(Proj + "main.tlc", "PROGRAM F; { first text }\n");
    Child c = Start("build-follow", {{"@PROJECT@", Proj}}, {"-tlc", Proj + "main.tlc"});
    // Changed once the page shows the first text (the script then waits for the new one).
    const std::string shown = Box / "shown.txt";
    for (int t = 0; t < 600 && access(shown.c_str(), F_OK) != 0; ++t)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    WriteAll(Proj + "main.tlc", "PROGRAM F; { changed on disk, and longer }\n");
    ASSERT_EQ(WaitExit(c.Pid, 90), 0) << Log();
    std::string dump = ReadAll(Box / "follow.txt");
    std::vector<std::string> rows = ListRows(dump, "lv_Sources");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(ControlText(dump, "Label label_jtb"), Proj + "main.tlc");
}

TEST_F(BuildScript, CopyFilesMovesTheProjectIntoTheChosenFolder)
{
    WriteAll(Proj + "main.tlc", "PROGRAM K;\nINCLUDE \"sub\\\\part\";\n");
    mkdir((Proj + "sub").c_str(), 0700);
    WriteAll(Proj + "sub/part.tli", "CONST P = 1;\n");
    const std::string out = Box / "out/";
    mkdir(out.c_str(), 0700);
    ASSERT_EQ(RunProject("build-copy", {{"@OUT@", out}}), 0) << Log();
    // Every file lands in the one folder; the copy's include is then found in the subfolder no longer.
    EXPECT_EQ(ReadAll(out + "main.tlc"), ReadAll(Proj + "main.tlc"));
    EXPECT_EQ(ReadAll(out + "part.tli"), "CONST P = 1;\n");
    std::string dump = ReadAll(Box / "copy.txt");
    std::vector<std::string> rows = ListRows(dump, "lv_Sources");
    ASSERT_EQ(rows.size(), 2u) << dump;
    EXPECT_NE(rows[0].find("\\t" + out + "\\t"), std::string::npos) << rows[0];
    EXPECT_EQ(rows[1].substr(0, rows[1].find("\\t")), "part.tli");
}

TEST_F(BuildScript, AMissingIncludeIsListedAndAsksWhatToDo)
{
    WriteAll(Proj + "main.tlc", "PROGRAM G;\nINCLUDE \"gone\";\nINCLUDE \"part\";\n");
    WriteAll(Proj + "part.tli", "CONST P = 1;\n");
    ASSERT_EQ(RunProject("build-missing"), 0) << Log();
    // Listed where the scan met it, found nowhere: no size and the status
    // line cannot add the project up.
    const std::string listed = ReadAll(Box / "listed.txt");
    const std::vector<std::string> rows = ListRows(listed, "lv_Sources");
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"main.tlc", "gone.tli", "part.tli"})) << listed;
    EXPECT_EQ(StatusLine(listed), "3 Objects - Size Undefined");
    // The question and its four answers.
    const std::string dialog = ReadAll(Box / "dialog.txt");
    EXPECT_NE(dialog.find("Form DialogMissingFile \"File Not Found\""), std::string::npos) << dialog;
    for (const char* button : {"cb_projectInclude \"Search File (Store Path For Current Project)\"",
                               "cb_standardInclude \"Search File (Store Path As Standard Include Path)\"",
                               "cb_Create \"Create a New File\"", "cb_Cancel \"Cancel\""})
        EXPECT_NE(dialog.find(std::string("PushButton ") + button), std::string::npos) << button;
    // Cancel changes nothing: the same rows, no file made, no path stored.
    const std::string after = ReadAll(Box / "after.txt");
    EXPECT_EQ(ListRows(after, "lv_Sources"), rows) << after;
    struct stat st {};
    EXPECT_NE(stat((Proj + "gone.tli").c_str(), &st), 0);
    EXPECT_EQ(ControlText(after, "Label dropDownBar"), ControlText(listed, "Label dropDownBar"));
}

// Build/Explorer without the desktop's opener, and with one that refuses the
// folder: the box names the folder and the reason.
TEST_F(BuildScript, ExplorerThatCannotOpenTheFolderSaysWhy)
{
    WriteAll(Proj + "main.tlc", "PROGRAM E;\n");
    const std::string bin = Box / "bin";
    mkdir(bin.c_str(), 0700);
    WriteAll(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (Box / "opened.txt") + "'\nexit 3\n");
    chmod((bin + "/xdg-open").c_str(), 0700);
    const std::string folder = Proj.substr(0, Proj.size() - 1);
    const struct {
        std::string Path;
        const char* Reason;
    } cases[] = {
        {Box / "nobin", "xdg-open could not be started: No such file or directory \\(2\\)"},
        {bin, "xdg-open ended with exit code 3: no program to open folders was found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        ExtraEnv = {"PATH=" + c.Path};
        ASSERT_EQ(RunProject("build-explorer", {{"@FOLDER@", folder}, {"@REASON@", c.Reason}}), 0) << Log();
    }
    // The stand-in had the folder as its one argument.
    EXPECT_EQ(ReadAll(Box / "opened.txt"), folder + "\n");
}

namespace {
// Find in Project over the open project: the FIFO among its sources (fifo,
// a pattern) is named in a box, the others searched.
std::string GrepSteps(const std::string& fifo, const std::string& matches)
{
    return "menu \"Build/Grep\"\nwait \"Find in Project\"\nset combo_1 \"PROGRAM\"\nkey Return\n"
           "box \"^Not searched, not a regular file:\\r?\\n" + fifo + "$\" OK\nwait \"Find in Project\"\n"
           "expect label_2 \"^" + matches + "$\"\nclick cb_2\nwait-gone \"Find in Project\"\n"
           "wait \"Quorvant V560 Controller Terminal - @PROJECT@\"";
}
}  // namespace

// File/Open/tlc of a main source that is a FIFO, and of a project whose
// INCLUDE names one: the FIFO is never opened to wait for a writer; the scan
// names it in one box, the list still shows it, and Make is offered only
// when the main source itself can be read; Find in Project searches the
// other sources and names the FIFO it passed over. The FIFO has no writer,
// so any read that waited would hold the terminal for good.
TEST_F(BuildScript, AFifoAmongTheSourcesIsRefusedByName)
{
    WriteAll(Proj + "main.tlc", "PROGRAM M;\nINCLUDE \"pipe\";\nBEGIN\nEND.\n");
    ASSERT_EQ(mkfifo((Proj + "pipe.tli").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((Proj + "pipe.tlc").c_str(), 0600), 0);
    const struct {
        std::string Source, Fifo, Row, Viewer, Matches;
        bool Make;
    } cases[] = {
        {"pipe.tlc", "pipe.tlc", "pipe\\.tlc\\t", "pipe\\.tlc is not a regular file$", "", false},
        {"main.tlc", "pipe.tli", "pipe\\.tli\\t", "main\\.tlc$", "1 match\\(es\\) in 1 file\\(s\\)", true},
    };
    const std::string ini = Ini();   // each case starts with no project in its history
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Source);
        WriteAll(Box / "v560term.ini", ini);
        ASSERT_EQ(Run("build-open-fifo", {{"@SOURCE@", ScriptText(Proj + c.Source)},
                                          {"@FIFO@", ScriptPattern(Proj + c.Fifo)},
                                          {"@PROJECT@", ScriptText(Proj)},
                                          {"@ROW@", c.Row},
                                          {"@VIEWER@", c.Viewer},
                                          {"@GREP@", c.Matches.empty() ? "" : GrepSteps(ScriptPattern(Proj + c.Fifo), c.Matches)}}),
                  0)
            << Log();
        const std::string dump = ReadAll(Box / "opened.txt");
        bool make = false, found = false;
        for (const auto& [item, enabled] : MenuLines(dump))
            if (item == "Build/Make") {
                found = true;
                make = enabled;
            }
        EXPECT_TRUE(found) << dump;
        EXPECT_EQ(make, c.Make) << dump;
    }
}

// A project whose INCLUDE names a file that never ends (a /proc file, here
// through a link): the scan refuses it by name instead of reading it into
// memory for a minute and ending the terminal.
TEST_F(BuildScript, AnIncludeThatNeverEndsIsRefusedByName)
{
    WriteAll(Proj + "main.tlc", "PROGRAM M;\nINCLUDE \"big\";\nBEGIN\nEND.\n");
    ASSERT_EQ(symlink("/proc/self/pagemap", (Proj + "big.tli").c_str()), 0);
    EXPECT_EQ(Run("build-open-huge", {{"@SOURCE@", ScriptText(Proj + "main.tlc")},
                                      {"@BIG@", ScriptPattern(Proj + "big.tli")},
                                      {"@PROJECT@", ScriptText(Proj)}}),
              0)
        << Log();
}

// File/Open/cfg and File/Open/tlx of a FIFO, File/Open/tlc of a folder that
// has a source's name: each is named in a box as what it is.
TEST_F(BuildScript, OpeningAFifoOrAFolderNamesIt)
{
    ASSERT_EQ(mkfifo((Proj + "pipe.cfg").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((Proj + "pipe.tlx").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((Proj + "x.tlc").c_str(), 0700), 0);
    const struct {
        std::string File, Menu, Box;
    } rows[] = {
        {"pipe.cfg", "File/Open/cfg", "^Not read, not a regular file:\\r?\\n"},
        {"pipe.tlx", "File/Open/tlx", "^Not read, not a regular file:\\r?\\n"},
        {"x.tlc", "File/Open/tlc", "^Not opened, a folder:\\r?\\n"},
    };
    const std::string ini = Ini();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.File);
        WriteAll(Box / "v560term.ini", ini);
        EXPECT_EQ(Run("open-special", {{"@FILE@", ScriptText(Proj + r.File)},
                                       {"@MENU@", r.Menu},
                                       {"@BOX@", r.Box + ScriptPattern(Proj + r.File) + "$"}}),
                  0)
            << Log();
    }
}

// A project named with a backslash, made with File/New/Project or an
// existing source opened with File/Open/tlc: the project's lists read a
// backslash as a folder separator, as in names written on Windows, so such
// a project would be looked for elsewhere and never opened. The name is
// refused in a box before anything is written.
TEST_F(BuildScript, AProjectNamedWithABackslashIsRefused)
{
    const struct {
        const char* Menu;
        const char* Ext;
        bool Exists;  // the source is there before
    } cases[] = {{"File/New/Project", "", false}, {"File/Open/tlc", ".tlc", true}};
    const std::string source = "PROGRAM Slash;\r\nBEGIN\r\nEND.\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Menu);
        if (c.Exists) WriteAll(Proj + "back\\slash.tlc", source);
        ASSERT_EQ(Run("build-backslash", {{"@PROJECT@", Proj}, {"@MENU@", c.Menu}, {"@EXT@", c.Ext}}), 0) << Log();
        std::vector<std::string> left;
        if (DIR* d = opendir(Proj.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") left.push_back(e->d_name);
            closedir(d);
        }
        EXPECT_EQ(left, c.Exists ? std::vector<std::string>{"back\\slash.tlc"} : std::vector<std::string>{});
        if (c.Exists) {
            EXPECT_EQ(ReadAll(Proj + "back\\slash.tlc"), source);
            std::remove((Proj + "back\\slash.tlc").c_str());
        }
        const std::string dump = ReadAll(Box / "after.txt");
        for (const auto& [item, enabled] : MenuLines(dump)) {
            if (item == "Build/Make") {
                EXPECT_FALSE(enabled) << dump;
            }
        }
    }
}
