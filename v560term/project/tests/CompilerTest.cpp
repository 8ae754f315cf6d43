// The compiler's command line, the option commands, the compiler runs through
// the bridge and the makefile.
#include "fixture.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "v560term/project/CmdInterface.h"
#include "v560term/project/compiler.h"
#include "testkit/childend.h"
#include "testkit/fork.h"

namespace {
// NextGen takes no argument and reads its answer here, so a test can switch it between two calls
// without installing another function. The variable outlives each test, which is why SetUp puts it
// back to false.
bool NextGenAnswer = false;
bool NextGen() { return NextGenAnswer; }
const std::string Probe = CHILDPROBE_PATH;
}  // namespace

class Compiler : public ProjectFixture {
protected:
    void SetUp() override
    {
        ProjectFixture::SetUp();
        CmdInterface::SetBridgeFolder(V560CIF_FOLDER);
        ProjectSingle::IsNextGen = NextGen;
        NextGenAnswer = false;
        Proj = Folder("proj");
        Touch("proj/main.tlc");
        P.SetSinglePath(WString(Proj));
        P.SetTarget(ID_tlc, WFilePath("main.tlc"), false);
        // Nothing needs to exist at this path. The tests that only compose text use it as it
        // stands, and those that run a compiler put the probe or another path in its place first.
        S.Compiler[Version] = WFilePath("/opt/talix/tlc");
        S.IncludePath[Version] = {"/opt/talix/inc/"};
    }
    // Both settings are static and would outlast the test object, so they are undone here for
    // whatever runs next in the same process.
    void TearDown() override
    {
        ProjectSingle::IsNextGen = nullptr;
        CmdInterface::SetBridgeFolder("");
    }
    // The golden files hold @DIR@ where the temporary folder's path belongs, since that path is
    // not known beforehand. The search starts again from the front after each replacement, so the
    // loop ends only because the folder's own path does not contain the marker.
    std::string Golden(const std::string& name)
    {
        std::string g = Slurp(std::string(V560_TEST_SRC) + "/golden/" + name);
        for (size_t at; (at = g.find("@DIR@")) != std::string::npos;) g.replace(at, 5, Dir.Path());
        return g;
    }
    std::string Proj;
    PrivateRuntimeDir Runtime;
};

TEST_F(Compiler, FlagsOfTheThreeRuns)
{
    // The letters after -c come in the order c, d, m, s, and a minus stands there when none is
    // set: the third row sets c and s and gives -ccs. The switch --ng goes before everything else.
    // The blanks at both ends belong to the expected text.
    struct Case {
        bool c, d, m, s, sources, nextGen;
        int warn;
        const char* make;
    } cases[] = {
        {true, true, true, true, true, false, 3, " -l- -q -S -ccdms -s -w3 "},
        {false, false, false, false, false, false, 0, " -l- -q -S -c- -s- -w0 "},
        {true, false, false, true, true, true, 2, " --ng -l- -q -S -ccs -s -w2 "},
        {false, true, true, false, false, false, 1, " -l- -q -S -cdm -s- -w1 "},
    };
    for (const auto& c : cases) {
        S.ComprCodeSegment = c.c, S.ComprDataSegment = c.d, S.ComprFurtherData = c.m, S.ComprSources = c.s;
        S.IncludeSources = c.sources;
        S.WarningLevel = c.warn;
        NextGenAnswer = c.nextGen;
        EXPECT_EQ(P.GetCompilerFlags().str(), c.make);
    }
    // The dump settings only shape the assembler listing, as letters after -a: interlist alone
    // gives -ai, none gives -a-. The code listing takes just the warning level from the settings,
    // so its flags look alike in all rows but for the number.
    struct Listing {
        bool d, i, s;
        int warn;
        const char *asmFlags, *codeFlags;
    } listings[] = {
        {true, true, true, 3, "-q- -S -adis -w3 ", "-q- -S -l -w3"},
        {false, false, false, 1, "-q- -S -a- -w1 ", "-q- -S -l -w1"},
        {false, true, false, 2, "-q- -S -ai -w2 ", "-q- -S -l -w2"},
    };
    for (const auto& l : listings) {
        S.ListDumpData = l.d, S.ListInterlistSource = l.i, S.ListDumpSignal = l.s;
        S.WarningLevel = l.warn;
        EXPECT_EQ(P.GetAsmListingFlags().str(), l.asmFlags);
        EXPECT_EQ(P.GetCodeListingFlags().str(), l.codeFlags);
    }
}

TEST_F(Compiler, TheIncludeOptionListsProjectPathsThenStandardFolders)
{
    S.IncludePath[Version].clear();
    EXPECT_EQ(P.GetCompilerIncludes().str(), "-I\"" + Proj + ";\"");
    P.SetPaths({WString(Proj), "../lib/", "/abs/src/"});
    // Entries are joined as they are, each followed by a semicolon. The empty one leaves a bare
    // ";" and "rel" gets no slash, hence "/std/;;rel;".
    S.IncludePath[Version] = {"/std/", "", "rel"};
    EXPECT_EQ(P.GetCompilerIncludes().str(), "-I\"" + Proj + ";../lib/;/abs/src/;/std/;;rel;\"");
}

TEST_F(Compiler, OptionsSplitAtBackquotes)
{
    using V = std::vector<std::string>;
    // The text pieces always number one more than the commands, so command i belongs between
    // pieces i and i + 1, and pieces may be empty. Blanks around the whole options and around each
    // command are dropped, those between them stay. A backquote without a partner is plain text:
    // "`a` `b" gives the command "a" and the pieces "" and " `b".
    struct Case {
        const char* options;
        V fmt, cmds;
    } cases[] = {
        {"-O `cmd` -v", {"-O ", " -v"}, {"cmd"}},
        {"  -a `  x y ` `z`  ", {"-a ", " ", ""}, {"x y", "z"}},
        {"-a `unpaired", {"-a `unpaired"}, {}},
        {"`a` `b", {"", " `b"}, {"a"}},
        {"``", {"", ""}, {""}},
        {"", {""}, {}},
    };
    for (const auto& c : cases) {
        S.CompilerOptions[Version] = c.options;
        WVector<WString> fmt, cmds;
        P.SplitOptions(fmt, cmds);
        V f, m;
        for (auto& x : fmt) f.push_back(x.str());
        for (auto& x : cmds) m.push_back(x.str());
        EXPECT_EQ(f, c.fmt) << c.options;
        EXPECT_EQ(m, c.cmds) << c.options;
    }
}

TEST_F(Compiler, OptionCommandsRunInTheMainSourceFolderAndGiveTheirFirstLine)
{
    char before[4096];
    ASSERT_TRUE(getcwd(before, sizeof(before)));
    // pwd prints no slash at the end, Proj has one.
    std::string folder = Proj.substr(0, Proj.size() - 1);
    // With "--exit=N" the probe prints its arguments and then ends with N, so the last row has
    // both output and a failing code. With "--exit N" it prints nothing, which leaves the two
    // blanks around the command side by side in "-a  -b".
    struct Case {
        std::string options;
        bool ok;
        std::string text;
    } cases[] = {
        {"-O `" + Probe + " x y` -v", true, "-O <x> -v"},                 // the second line is dropped
        {"-D`/bin/pwd`", true, "-D" + folder},
        {"-a `" + Probe + " --exit 0` -b", true, "-a  -b"},                // no output: nothing
        {"-a `x", true, "-a `x"},                                          // nothing run
        {"-a ``", false, "Invalid compiler options: -a ``\nError: no command"},
        {"`" + Probe + " --exit=3`", false, "Invalid compiler options: `" + Probe + " --exit=3`\n<--exit=3>\n"},
    };
    for (const auto& c : cases) {
        S.CompilerOptions[Version] = WString(c.options);
        WString text;
        EXPECT_EQ(P.EvaluateOptions(text), c.ok) << c.options;
        EXPECT_EQ(text.str(), c.text);
    }
    char after[4096];
    ASSERT_TRUE(getcwd(after, sizeof(after)));
    EXPECT_STREQ(before, after);
}

TEST_F(Compiler, TheCompilerReceivesTheComposedCommandLine)
{
    // The probe stands in for the compiler and shows the arguments it got.
    S.Compiler[Version] = WFilePath(WString(Probe));
    // The probe prints each argument in angle brackets on a line of its own. As an option command
    // it prints "<two>" and "<words>", and only the first line goes into the options. The run as
    // compiler then gets <two> as an argument and shows it as "<<two>>".
    S.CompilerOptions[Version] = "-O `" + WString(Probe) + " two words`";
    // The blank in this folder's name shows that the -I option arrives as one argument.
    S.IncludePath[Version] = {"/std inc/"};
    WString out;
    int code = 7;
    ASSERT_TRUE(P.Make(out, code)) << out.str();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.str(), "<-l->\n<-q>\n<-S>\n<-ccdms>\n<-s>\n<-w3>\n<-O>\n<<two>>\n<-I" + Proj + ";/std inc/;>\n<" +
                             Proj + "main.tlc>\n");
    EXPECT_TRUE(std::filesystem::exists(Proj + "make_main.cmd"));
    // The same out is passed again: the second run must replace the first one's text, not add to
    // it.
    ASSERT_TRUE(P.MakeCodeListing(out, code));
    EXPECT_EQ(out.str(), "<-q->\n<-S>\n<-l>\n<-w3>\n<-O>\n<<two>>\n<-I" + Proj + ";/std inc/;>\n<" + Proj + "main.tlc>\n");

    CompilerCall call(WFilePath("/c/tlc"), "-V", WFilePath("/p/x.tlc"));
    EXPECT_EQ(call.GetCommandLine().str(), "\"/c/tlc\" -V \"/p/x.tlc\"");
}

// Every path reaches the compiler whole through the bridge, whatever its
// names hold: '"', a backslash, one before a '"' and one at a name's end.
TEST_F(Compiler, PathsReachTheCompilerWholeWhateverTheirNamesHold)
{
    const std::string bin = Folder("bin\"s\\");
    // The link gives the probe a path with a quote and a backslash in it, so the program's own
    // name is tested along with its arguments.
    std::filesystem::create_symlink(Probe, bin + "probe");
    const std::string proj = Folder("my\"proj\\\"x");
    Touch("my\"proj\\\"x/a\"b\\.tlc");
    P.SetSinglePath(WString(proj));
    P.SetTarget(ID_tlc, WFilePath("a\"b\\.tlc"), false);
    S.Compiler[Version] = WFilePath(WString(bin + "probe"));
    S.IncludePath[Version] = {"/std\"inc\\"};
    WString out;
    int code = 7;
    ASSERT_TRUE(P.Make(out, code)) << out.str();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.str(), "<-l->\n<-q>\n<-S>\n<-ccdms>\n<-s>\n<-w3>\n<-I" + proj + ";/std\"inc\\;>\n<" + proj +
                             "a\"b\\.tlc>\n");
    // Written out as the bridge's tokenizer and the program's start-up code read them.
    CompilerCall call(WFilePath("/c\"d/tlc"), "-V", WFilePath("/p/x\"y\\.tlc"));
    // A quote inside a path is doubled and so is the backslash in the argument: /p/x"y\.tlc
    // becomes "/p/x""y\\.tlc".
    EXPECT_EQ(call.GetCommandLine().str(), "\"/c\"\"d/tlc\" -V \"/p/x\"\"y\\\\.tlc\"");
}

TEST_F(Compiler, ExitCodesAndFailuresOfACompilerRun)
{
    // Make's result tells whether the run was carried out, not whether the compiler succeeded:
    // exit code 2 still gives true, and so does a compiler that cannot be started, with code -1. A
    // failing option command gives false, because the compiler is then not run at all.
    struct Case {
        std::string compiler, options;
        bool result;
        int code;
        std::string outputStart;
    } cases[] = {
        {Probe, "--exit=255", true, 255, "<-l->"},   // a bad option argument stays a failure
        {Probe, "--exit=2", true, 2, "<-l->"},
        {"/no/such/tlc", "", true, -1, "\"\"/no/such/tlc\"\": No such file or directory"},
        {Probe, "`" + Probe + " --exit=1`", false, -1, "Invalid compiler options: "},
    };
    for (const auto& c : cases) {
        S.Compiler[Version] = WFilePath(WString(c.compiler));
        S.CompilerOptions[Version] = WString(c.options);
        WString out;
        // No case expects 7, so a code that Make left untouched would show.
        int code = 7;
        EXPECT_EQ(P.Make(out, code), c.result) << c.options;
        EXPECT_EQ(code, c.code) << c.options;
        EXPECT_EQ(out.str().substr(0, c.outputStart.size()), c.outputStart) << out.str();
    }
    // Without the bridge nothing runs.
    S.CompilerOptions[Version] = "";
    // The options were cleared because the last case left a failing command in them, and its error
    // would take the place of the one expected here. The new folder is empty, so no bridge is
    // found in it.
    testkit::TempDir empty("v560project");
    CmdInterface::SetBridgeFolder(WString(empty.Path()));
    WString out;
    int code = 7;
    EXPECT_FALSE(P.MakeAsmListing(out, code));
    EXPECT_EQ(out.str(), "Command line interface V560CIF.exe not found!");
    EXPECT_EQ(code, -1);
}

TEST_F(Compiler, AMakeStopsWhenTheMakefileCannotBeWritten)
{
    // Even in a folder whose name says "success".
    std::string proj = Folder("success");
    Touch("success/main.tlc");
    std::filesystem::create_directories(proj + "make_main.cmd");   // a folder in the way
    P.SetSinglePath(WString(proj));
    // The compiler is one that works, so a Make that went on after the failed write would return
    // true with code 0.
    S.Compiler[Version] = WFilePath(WString(Probe));
    WString out;
    int code = 7;
    EXPECT_FALSE(P.Make(out, code));
    EXPECT_EQ(code, -1);
    // With the reason, as Make Makefile's box gives it.
    EXPECT_EQ(out.str(), "Failed to create makefile: Cannot create makefile: \"" + proj +
                             "make_main.cmd\"\nError: Is a directory (21)");
}

TEST_F(Compiler, MakefilesMatchTheirGoldenFiles)
{
    // The blanks around "  -O -v  " must not reach the makefile: the tests below compare the
    // makefile of a plain "-O -v" with the same golden file.
    struct Case {
        const char *options, *golden;
    } cases[] = {
        {"  -O -v  ", "make_plain.cmd"},
        {"-O `git describe` -v `date +%Y`", "make_commands.cmd"},
        {"-a `x", "make_unpaired.cmd"},
    };
    for (const auto& c : cases) {
        S.CompilerOptions[Version] = c.options;
        WString message;
        ASSERT_TRUE(P.WriteMakefile(message)) << message.str();
        EXPECT_EQ(P.GetMakefilePath().GetPath().str(), Proj + "make_main.cmd");
        EXPECT_EQ(message.str(), "Makefile: \"" + Proj + "make_main.cmd\" created successfully");
        EXPECT_EQ(Slurp(Proj + "make_main.cmd"), Golden(c.golden)) << c.golden;
    }
}

TEST_F(Compiler, RewritingAMakefileKeepsItsModeAndLinks)
{
    std::string real = Touch("elsewhere/real.cmd", "old");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    // The makefile's path is a link to a file outside the project. The new text has to land in
    // that file, with the mode set above, while the link stays a link.
    ASSERT_EQ(symlink(real.c_str(), (Proj + "make_main.cmd").c_str()), 0);
    S.CompilerOptions[Version] = "-O -v";
    WString message;
    ASSERT_TRUE(P.WriteMakefile(message));
    EXPECT_EQ(Slurp(real), Golden("make_plain.cmd"));
    struct stat st {};
    // lstat looks at the link itself, the stat below at the file it leads to.
    ASSERT_EQ(lstat((Proj + "make_main.cmd").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir / "elsewhere"), {}), 1);
}

TEST_F(Compiler, AFailedWriteLeavesTheOldMakefile)
{
    std::string path = Touch("proj/make_main.cmd", "old makefile");
    S.CompilerOptions[Version] = "-O -v";
    // The size limit and the ignored signal hold for a whole process, so the write is tried in a
    // child and the test process keeps its own.
    pid_t child = testkit::Fork({}, [&] {
        // A file size limit below the makefile's size makes the write come up short.
        signal(SIGXFSZ, SIG_IGN);
        // The limit is in bytes. By default SIGXFSZ would end the child at the limit; with the
        // signal ignored, the write returns an error that WriteMakefile can report.
        rlimit limit {100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        WString message;
        bool ok = P.WriteMakefile(message);
        // _exit runs no destructors or exit handlers, so the child's copy of the fixture cleans up
        // nothing that the parent still needs. The exit status carries the verdict, as the parent
        // sees none of the child's memory.
        _exit(!ok && message.str() == "Cannot create makefile: \"" + path + "\"" ? 0 : 1);
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(testkit::WaitEnd(child, 60), "exit 0");
    EXPECT_EQ(Slurp(path), "old makefile");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Proj), {}), 2);   // main.tlc and the makefile
}
