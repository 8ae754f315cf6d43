// The programs the main form starts and the files it opens by kind: the
// editor's argument vector (seen by a fake editor that records what it gets),
// the questions and errors before a start, the remote display's host check,
// File/Open and File/New/Project.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "testkit/TempDir.h"
#include "v560term/base/boxes.h"
#include "v560term/base/check.h"
#include "v560term/base/settings.h"
#include "v560term/base/talixvers.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/modmgr.h"
#include "v560term/main/FormTerm.h"
#include "v560term/main/startargs.h"
#include "v560term/project/ProjectHandler.h"
#include "wlib/WMessageBox.h"
#include "wlib/WProcess.h"
#include "wlib/testing.h"

namespace {

using wlib::testing::App;
using wlib::testing::DialogScript;
using wlib::testing::Pump;

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The main form on the build's libraries, in a private folder with its ini
// file; a fake editor there writes each argument it gets on a line of its own.
class EditorStart : public ::testing::Test {
protected:
    testkit::TempDir Dir{"v560edit"};
    std::unique_ptr<FormTerm> Form;
    std::string Editor, Args;

    void SetUp() override
    {
        App();
        wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
        mkdir((Dir / "tmp").c_str(), 0700);
        setenv("TMP", (Dir / "tmp").c_str(), 1);
        Args = Dir / "args.txt";
        // With EDITOR_WAIT_FOR set it stays open until that file is there
        // (30 s at most, so that a wait that stalls the program fails instead
        // of hanging), then writes "seen" beside it.
        Editor = Dir.Write("editor.sh", "#!/bin/sh\n: > \"" + Args + "\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" +
                                            Args +
                                            "\"; done\nw=\"$EDITOR_WAIT_FOR\"\n[ -n \"$w\" ] || exit 0\nn=0\n"
                                            "while [ ! -e \"$w\" ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"
                                            "[ -e \"$w\" ] && : > \"$w.seen\"\n");
        chmod(Editor.c_str(), 0700);
        std::ofstream(Dir / "v560term.ini") << "[LINK]\nLinkUseNet=1\nLinkHost=\"127.0.0.1\"\nLinkTCPPort=1\n\n"
                                               "[MISC]\nDefaultTalixVer=7\n";
        ResetCommandLineSettings();
        IniResetForProgramFolder(WString(Dir.Path()) + "/");
        ModMgr::ResetIFVersion();
        ParseCommandLine({"-I", WString(Dir / "v560term.ini"), "-l", V560_TEST_LIBBASE});
        ASSERT_EQ(chdir(Dir.Path().c_str()), 0);
        Form = std::make_unique<FormTerm>();
        ASSERT_TRUE(Form->Create(nullptr));
        GlobalSettings->Editor = WFilePath(WString(Editor));
    }
    void TearDown() override
    {
        wlib::SetProcessHook(nullptr);
        unsetenv("EDITOR_WAIT_FOR");
        if (Form && Form->IsCreated()) Form->Close();
        Pump(50);
        Form.reset();
        SetTermCheckRoutine(nullptr);
    }
    std::vector<std::string> EditorArgs() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadAll(Args));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
};

// EditFormat is split into arguments first; the path and the line go inside
// single arguments, so blanks, quotes, ';' and "$(...)" in either never make
// more arguments or reach a shell.
TEST_F(EditorStart, TheFormatBecomesAnArgumentVector)
{
    const std::string plain = Dir.Write("main.tlc", "x");
    const std::string odd = Dir.Write("my file; \"q\" $(touch pwned).tlc", "x");
    const std::string placeholder = Dir.Write("x%LINE.tlc", "x");
    struct Case {
        const char* Format;
        std::string File;
        int Line;
        std::vector<std::string> Expected;
    } cases[] = {
        {"\"%FILE\"", plain, 1, {plain}},
        {"\"%FILE\"", odd, 1, {odd}},
        {"-n%LINE \"%FILE\"", odd, 42, {"-n42", odd}},
        {"+%LINE  %FILE --wait", plain, 7, {"+7", plain, "--wait"}},
        {"--goto \"%FILE:%LINE:1\"", plain, 12, {"--goto", plain + ":12:1"}},
        // A placeholder inside the file's own name is not replaced again.
        {"%FILE %LINE", placeholder, 3, {placeholder, "3"}},
        {"\"%FILE\" \"-c set x\"", plain, 1, {plain, "-c set x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Format + std::string(" / ") + c.File);
        unlink(Args.c_str());
        GlobalSettings->EditFormat = c.Format;
        EXPECT_TRUE(Form->EditFile(WString(c.File), c.Line, true));
        EXPECT_EQ(EditorArgs(), c.Expected);
    }
    EXPECT_FALSE(WFilePath(WString(Dir / "pwned")).Exists());
}

// A relative name reaches the editor as the full path of the file.
TEST_F(EditorStart, ARelativeNameGoesOutAsTheFullPath)
{
    const std::string file = Dir.Write("sub/lib.tli", "x");
    GlobalSettings->EditFormat = "\"%FILE\"";
    EXPECT_TRUE(Form->EditFile("sub/lib.tli", 1, true));
    EXPECT_EQ(EditorArgs(), std::vector<std::string>{file});
}

// While the main form waits for the editor, its timers keep running: the
// editor ends only after the form's timer has fired twice since the editor
// wrote its arguments, and then written the file the editor waits for.
TEST_F(EditorStart, WaitingForTheEditorKeepsTheEventLoopRunning)
{
    const std::string file = Dir.Write("main.tlc", "x");
    const std::string go = Dir / "go";
    setenv("EDITOR_WAIT_FOR", go.c_str(), 1);
    int ticks = 0;
    WTimer t;
    t.TimerEvent.Bind([&](WObject*, WEventData*) {
        if (access(Args.c_str(), F_OK) == 0 && ++ticks == 2) std::ofstream(go) << "x";
        return false;
    });
    t.Start(10, true);
    EXPECT_TRUE(Form->EditFile(WString(file), 1, true));
    t.Stop();
    EXPECT_EQ(EditorArgs(), std::vector<std::string>{file});
    EXPECT_TRUE(WFilePath(WString(go + ".seen")).Exists()) << "the timer did not fire twice while the editor was open";
}

// What is asked or reported instead of starting the editor.
TEST_F(EditorStart, MissingFilesFormatsAndEditorsStartNothing)
{
    const std::string file = Dir.Write("main.tlc", "x");
    mkdir((Dir / "folder").c_str(), 0700);
    GlobalSettings->EditFormat = "\"%FILE\"";
    {
        DialogScript s;
        s.ExpectBox("File not found", "Search for none.tlc?").Answer(WIDNO);
        EXPECT_TRUE(Form->EditFile(WString(Dir / "none.tlc"), 1, true));
        s.ExpectBox("File not found", "Search for none.tlc?").Answer(WIDYES);
        EXPECT_FALSE(Form->EditFile(WString(Dir / "none.tlc"), 1, true));
        ASSERT_EQ(s.Boxes().size(), 2u);
        EXPECT_EQ(s.Boxes()[0].Style & 0x1ff, WMB_YESNO | WMB_ICONQUESTION | WMB_DEFBUTTON2);
    }
    {
        DialogScript s;
        GlobalSettings->EditFormat = "\"%file\" %LINE";
        s.ExpectBox("Error", "Invalid editor argument, see global settings");
        EXPECT_TRUE(Form->EditFile(WString(file), 1, true));
    }
    GlobalSettings->EditFormat = "\"%FILE\"";
    struct Case {
        std::string Editor;
        const char* Text;
    } cases[] = {{Dir / "nosuch", "nosuch not found"}, {Dir / "folder", "folder is not an editor"}};
    for (const Case& c : cases) {
        DialogScript s;
        s.ExpectBox("Error", c.Text);
        GlobalSettings->Editor = WFilePath(WString(c.Editor));
        EXPECT_TRUE(Form->EditFile(WString(file), 1, true));
    }
    EXPECT_FALSE(WFilePath(WString(Args)).Exists());
}

// Help/Quorvant on the Web opens the shortcut beside the program, which the
// test program's folder does not hold.
TEST_F(EditorStart, TheWebPageNeedsItsShortcutBesideTheProgram)
{
    DialogScript s;
    s.ExpectBox("Warning", WString("Missing file:\n \"") + wlib::GetProgramFolder() + "quorvant.url\"");
    Form->OpenWebPage();
    EXPECT_TRUE(s.OpenedUrls().empty());
}

// The project's small file services: a new include file from its template,
// a standard include folder kept in the settings.
TEST_F(EditorStart, NewIncludeFilesAndFolders)
{
    Form->CreateIncludeFile(WString(Dir / "defs.tli"));
    EXPECT_EQ(ReadAll(Dir / "defs.tli"), "{ Talix Include File:   defs.tli }\r\n\r\n");
    Form->AddIncludeFolder("/opt/talix/lib/");
    const int v = GetTalixVersionIdx();
    ASSERT_GE(v, 0);
    ASSERT_FALSE(GlobalSettings->IncludePath[v].empty());
    EXPECT_EQ(GlobalSettings->IncludePath[v].back(), WString("/opt/talix/lib/"));
    EXPECT_NE(ReadAll(Dir / "v560term.ini").find("/opt/talix/lib/"), std::string::npos);
}

TEST(PlainHost, OnlyNamesAndAddressesPass)
{
    for (const char* ok : {"plc7", "plc-7.plant.example", "192.168.1.10", "::1", "fe80::1:2", "host.example."})
        EXPECT_TRUE(IsPlainHost(ok)) << ok;
    for (const char* bad : {"", "-e", "-x.host", "a b", "a;b", "$(id)", "a/b", "..", "a..b", "host-.x", ".host",
                            "h\tx", "999.1.1.1.1/8"})
        EXPECT_FALSE(IsPlainHost(bad)) << bad;
    EXPECT_FALSE(IsPlainHost(WString(std::string(64, 'a'))));
}

// The remote display program: its checks, then a start with the host as the
// one argument; a host that is no plain name or address is refused.
TEST_F(EditorStart, TheRemoteDisplayGetsAPlainHost)
{
    std::vector<WVector<WString>> started;
    wlib::SetProcessHook([&](const WVector<WString>& argv) { started.push_back(argv); return true; });
    mkdir((Dir / "folder").c_str(), 0700);
    const std::string program = Editor;
    struct Case {
        std::string Program, Host;
        const char* Box;   // null: started
    } cases[] = {
        {"", "", "Remote display executable not defined\r\nSee Options->Global Settings->Remote Display"},
        {Dir / "nosuch", "", nullptr},
        {Dir / "folder", "", nullptr},
        {program, "-o ProxyCommand=x", "Invalid remote display host"},
        {program, "10.0.0.5;reboot", "Invalid remote display host"},
        {program, "10.0.0.5", nullptr},
        {program, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Program + " / " + c.Host);
        started.clear();
        GlobalSettings->RemoteDisplay = WFilePath(WString(c.Program));
        DialogScript s;
        std::string box = c.Box ? c.Box : "";
        if (c.Program == Dir / "nosuch") box = "Remote display executable: \"" + c.Program + "\" not found";
        if (c.Program == Dir / "folder") box = "Remote display executable: \"" + c.Program + "\" cannot be executed";
        if (!box.empty()) s.ExpectBox("Error", WString(box)).Inspect([](const wlib::BoxRequest& r) {
            EXPECT_EQ(r.Style & 0xf0, unsigned(WMB_ICONERROR));
        });
        Form->StartRemoteDisplay(WString(c.Host));
        if (!box.empty()) {
            EXPECT_TRUE(started.empty());
            continue;
        }
        ASSERT_EQ(started.size(), 1u);
        WVector<WString> expected{WString(program)};
        if (!c.Host.empty()) expected.push_back(WString(c.Host));
        EXPECT_EQ(started[0], expected);
    }
}

// File/Open tlx without an executable target starts in the current folder
// with "*.tlx"; a chosen main source becomes the project's target.
TEST_F(EditorStart, FileOpenStartsAtTheTargetOrTheCurrentFolder)
{
    const std::string main = Dir.Write("proj/main.tlc", "PROGRAM main;\r\nBEGIN\r\nEND.\r\n");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    DialogScript s;
    s.ExpectFile()
        .Inspect([&](const wlib::FileRequest& r) {
            EXPECT_EQ(r.InitialPath, WString(std::string(cwd) + "/*.tlx"));
            EXPECT_FALSE(r.Save);
            EXPECT_FALSE(r.Create);
            EXPECT_TRUE(r.Title.IsEmpty());
            ASSERT_EQ(r.Filters.size(), 2u);
            EXPECT_EQ(r.Filters[0].Text, WString("Talix Executable (*.tlx)"));
            EXPECT_EQ(r.Filters[1].Pattern, WString("*.*"));
        })
        .Cancel();
    EXPECT_TRUE(Form->GetMenu()->Command(CmdOpenTlx));
    s.ExpectFile().Answer(WString(main));
    EXPECT_TRUE(Form->GetMenu()->Command(CmdOpenTlc));
    WFilePath target;
    Form->GetProjects()->GetTarget(target, ID_tlc, true);
    EXPECT_EQ(target.GetPath(), WString(main));
    // With a target the dialog starts at it.
    s.ExpectFile()
        .Inspect([&](const wlib::FileRequest& r) {
            EXPECT_EQ(r.InitialPath, WString(main));
            EXPECT_EQ(r.Filters[0].Pattern, WString("*.tlc"));
        })
        .Cancel();
    EXPECT_TRUE(Form->GetMenu()->Command(CmdOpenTlc));
}

// File/New/Project writes the template into the new main source and opens
// it as the project; an existing name is refused.
TEST_F(EditorStart, NewProjectWritesTheTemplateAndOpensIt)
{
    DialogScript s;
    s.ExpectFile()
        .Inspect([&](const wlib::FileRequest& r) {
            EXPECT_TRUE(r.Create);
            EXPECT_EQ(r.OkText, WString("Create"));
            EXPECT_EQ(r.Title, WString("Create New Project"));
            EXPECT_EQ(r.InitialPath, WString(Dir.Path() + "/*.tlc"));
            ASSERT_EQ(r.Filters.size(), 2u);
            EXPECT_EQ(r.Filters[0].Text, WString("Talix Main File (*.tlc)"));
        })
        .Answer(WString(Dir / "test"));
    EXPECT_TRUE(Form->GetMenu()->Command(CmdNewProject));
    const std::string made = ReadAll(Dir / "test.tlc");
    EXPECT_EQ(made.substr(0, 60), std::string("{ Talix Project File }\r\n\r\nPROGRAM test;     { File:test.tlc }\r\n\r\n")
                                      .substr(0, 60));
    WFilePath target;
    Form->GetProjects()->GetTarget(target, ID_tlc, true);
    EXPECT_EQ(target.GetPath(), WString(Dir / "test.tlc"));

    s.ExpectFile().Answer(WString(Dir / "test.tlc"));
    s.ExpectBox("Error", "File Exists! Choose another name!");
    EXPECT_TRUE(Form->GetMenu()->Command(CmdNewProject));
    EXPECT_EQ(ReadAll(Dir / "test.tlc"), made);
}

}  // namespace
