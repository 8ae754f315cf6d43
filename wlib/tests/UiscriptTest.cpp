// UI scripts drive the gallery program from outside: each case starts
// wlib_gallery --main with WLIB_UISCRIPT in a private folder and checks its
// exit code, what the script wrote to stderr and the dumps it made.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct TempFolder {
    std::string Path;
    TempFolder()
    {
        char t[] = "/tmp/wlib-uiscript-XXXXXX";
        Path = mkdtemp(t) ? t : "";
    }
    ~TempFolder() { std::filesystem::remove_all(Path); }
};

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    return lines;
}

struct RunResult {
    int ExitCode = -1;
    std::string Err;
};

// Runs program with args under the script at path; cwd and runtime folder
// are the test's own folder.
RunResult RunProgram(const TempFolder& tmp, const std::string& path, const std::string& timeout,
                     const std::string& program, std::vector<std::string> args)
{
    RunResult r;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        // The log of acting steps (WLIB_UISCRIPT_ACTLOG) goes through to the programs run.
        const bool actLog = v.rfind("WLIB_UISCRIPT_ACTLOG=", 0) == 0;
        if ((v.rfind("WLIB_UISCRIPT", 0) == 0 && !actLog) || v.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
            v.rfind("XDG_RUNTIME_DIR=", 0) == 0)
            continue;
        env.push_back(v);
    }
    env.push_back("WLIB_UISCRIPT=" + path);
    if (!timeout.empty()) env.push_back("WLIB_UISCRIPT_TIMEOUT=" + timeout);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("XDG_RUNTIME_DIR=" + tmp.Path);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string prog = program;
    std::vector<char*> argv = {prog.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string errPath = tmp.Path + "/stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, tmp.Path.c_str());
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
    // A script must end the program; a hang fails the case instead of the suite.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.Err = ReadFile(errPath) + "\n(killed: hung)";
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.Err = ReadFile(errPath);
    return r;
}

// Runs the gallery (or program) under a script from the source tree.
RunResult RunScript(const TempFolder& tmp, const std::string& script, const std::string& timeout = "",
                    bool mainWindow = true, const std::string& program = WLIB_GALLERY)
{
    std::vector<std::string> args;
    if (mainWindow) args.push_back("--main");
    return RunProgram(tmp, std::string(WLIB_TEST_SRC) + "/uiscripts/" + script, timeout, program, args);
}

// The lines of err that the script wrote.
std::vector<std::string> ScriptLines(const std::string& err)
{
    std::vector<std::string> out;
    for (auto& l : Lines(err))
        if (l.rfind("uiscript: ", 0) == 0) out.push_back(l);
    return out;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    for (auto& l : lines)
        if (l == line) return true;
    return false;
}

// A dump line without its geometry.
std::string WithoutGeometry(const std::string& l) { return l.substr(0, l.rfind(' ')); }

}  // namespace

TEST(UiScript, EndingsAndTheirMessages)
{
    struct Case {
        const char* script;
        const char* timeout;
        int exitCode;
        const char* lastLine;   // the last line the script wrote
    } cases[] = {
        {"pass.txt", "", 4, "uiscript: 21: quit"},
        {"keys.txt", "", 0, "uiscript: 24: quit"},
        {"popup_disabled.txt", "", 3, "uiscript: line 2: popup item \"Delete\" is disabled"},
        {"ends_early.txt", "", 3, "uiscript: line 2: the program ended before the script"},
        {"bad_key.txt", "", 3, "uiscript: line 2: unknown key Retrun (text to type goes in quotes)"},
        {"box_button.txt", "1", 3, "uiscript: line 3: the box has no button \"Maybe\""},
        {"wait_gone.txt", "", 3, "uiscript: line 2: window \"wlib gallery\" is still there"},
        {"fail_step.txt", "1", 3, "uiscript: line 3: menu Link/Disconnect: menu item \"Link/Disconnect\" is disabled"},
        {"no_quit.txt", "", 3, "uiscript: line 3: no quit"},
        {"expect_timeout.txt", "1", 3, "uiscript: line 2: label_Page is \"The build page\""},
        {"errors.txt", "1", 3,
         "uiscript: line 2: click cb_Nowhere: no control \"cb_Nowhere\" in \"wlib gallery: main window\""},
        {"resize_fixed.txt", "", 3, "uiscript: line 2: \"wlib gallery: main window\" cannot be resized"},
    };
    for (auto& c : cases) {
        TempFolder tmp;
        ASSERT_FALSE(tmp.Path.empty());
        RunResult r = RunScript(tmp, c.script, c.timeout);
        EXPECT_EQ(r.ExitCode, c.exitCode) << c.script << "\n" << r.Err;
        auto lines = ScriptLines(r.Err);
        ASSERT_FALSE(lines.empty()) << c.script;
        EXPECT_EQ(lines.back(), c.lastLine) << c.script;
        // Every step is echoed with its line number before it runs.
        EXPECT_EQ(lines.front(), "uiscript: " + std::string(c.script == std::string("pass.txt") ? "2" : "1") +
                                     ": wait \"wlib gallery: main\"")
            << c.script;
    }
}

// A program that ends on its own some time after a step made it end: the
// failure names that step, however far the script got meanwhile (here the
// probe ends 0.3 s after the click, while the next step sleeps).
TEST(UiScript, AProgramThatEndsOnItsOwnNamesTheStepThatEndedIt)
{
    TempFolder tmp;
    ASSERT_FALSE(tmp.Path.empty());
    RunResult r = RunProgram(tmp, std::string(WLIB_TEST_SRC) + "/uiscripts/ends_later.txt", "", WLIB_PROBE,
                             {"--ends-later"});
    EXPECT_EQ(r.ExitCode, 3) << r.Err;
    auto lines = ScriptLines(r.Err);
    ASSERT_FALSE(lines.empty()) << r.Err;
    EXPECT_EQ(lines.back(), "uiscript: line 2: the program ended before the script") << r.Err;
    EXPECT_TRUE(Contains(lines, "uiscript: 3: sleep 5000")) << r.Err;
}

TEST(UiScript, DumpsShowMenusControlsAndRows)
{
    TempFolder tmp;
    ASSERT_FALSE(tmp.Path.empty());
    RunResult r = RunScript(tmp, "pass.txt");
    ASSERT_EQ(r.ExitCode, 4) << r.Err;
    auto lines = ScriptLines(r.Err);
    EXPECT_TRUE(Contains(lines, "uiscript: 6: box \"Connect the link\\?\" Yes"));
    EXPECT_TRUE(Contains(lines, "uiscript: 13: click cb_Page"));   // echoed without its comment

    auto rows = Lines(ReadFile(tmp.Path + "/rows.txt"));
    ASSERT_GT(rows.size(), 10u);
    EXPECT_EQ(rows[0].rfind("Form GalleryMain \"wlib gallery: main window\" [] ", 0), 0u) << rows[0];
    // The menu bar first, each popup as it would open: the link is up now.
    std::vector<std::string> menu;
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].find("MenuItem") == std::string::npos && rows[i].find("Separator") == std::string::npos) break;
        menu.push_back(WithoutGeometry(rows[i]));
    }
    EXPECT_EQ(menu, (std::vector<std::string>{
                        "  MenuItem - \"File\" []",
                        "    MenuItem - \"Open...\\tCtrl+O\" []",
                        "    Separator - \"\" []",
                        "    MenuItem - \"Password...\" []",
                        "    MenuItem - \"Exit\" []",
                        "  MenuItem - \"Link\" []",
                        "    MenuItem - \"Connect\\tCtrl+L\" [disabled]",
                        "    MenuItem - \"Disconnect\" []",
                        "    MenuItem - \"Auto boot\" [checked]",
                    }));
    // The list at 5, 135, 275 x 50 dialog units (6 x 13 base units) below an
    // 18-pixel menu bar, with its rows under it.
    EXPECT_TRUE(Contains(rows, "  ListView lv_Files \"\" [] 8,237,413,81"));
    EXPECT_TRUE(Contains(rows, "    row 0 \"main.tlc\\t1234\\t2026-12-12 14:00\""));
    EXPECT_TRUE(Contains(rows, "    row 1 \"io.tli\\t88\\t2026-12-11 09:30\""));
    // The double click reached row 0 (after io.tli had been selected).
    std::vector<std::string> parts;
    for (auto& l : rows)
        if (l.find("StatusPart") != std::string::npos) parts.push_back(WithoutGeometry(l));
    EXPECT_EQ(parts, (std::vector<std::string>{"    StatusPart - \"Open main.tlc\" []",
                                               "    StatusPart - \"Link is Up\" []"}));

    auto main = Lines(ReadFile(tmp.Path + "/main.txt"));
    std::vector<std::string> pages;
    for (auto& l : main)
        if (l.find("Tab - ") != std::string::npos || l.find("label_Page") != std::string::npos ||
            l.find("StatusPart") != std::string::npos || l.find("Form GalleryPage") != std::string::npos)
            pages.push_back(WithoutGeometry(l));
    // The first page, hidden now, keeps the first click; its children say hidden.
    EXPECT_EQ(pages, (std::vector<std::string>{
                         "    StatusPart - \"Opened /tmp/a folder/demo.prj\" []",
                         "    StatusPart - \"Link is Up\" []",
                         "    Tab - \"Build\" []",
                         "    Tab - \"System messages\" [checked]",
                         "  Form GalleryPage \"\" [hidden]",
                         "    Label label_Page \"clicked 1\" [hidden]",
                         "  Form GalleryPage \"\" []",
                         "    Label label_Page \"clicked 2\" []",
                     }));
    // The snapshot is a PNG of the window.
    std::string png = ReadFile(tmp.Path + "/main.png");
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST(UiScript, AcceleratorsFileAnswersAndBoxes)
{
    TempFolder tmp;
    ASSERT_FALSE(tmp.Path.empty());
    RunResult r = RunScript(tmp, "keys.txt");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    std::vector<std::string> parts;
    for (auto& l : Lines(ReadFile(tmp.Path + "/keys.txt")))
        if (l.find("StatusPart") != std::string::npos) parts.push_back(WithoutGeometry(l));
    // Ctrl+L asked twice (No, then Yes); Disconnect; Ctrl+O's dialog cancelled.
    EXPECT_EQ(parts, (std::vector<std::string>{"    StatusPart - \"Open cancelled\" []",
                                               "    StatusPart - \"Link is Down\" []"}));
    // The file list's context menu, answered by the script.
    parts.clear();
    for (auto& l : Lines(ReadFile(tmp.Path + "/popup.txt")))
        if (l.find("StatusPart") != std::string::npos) parts.push_back(WithoutGeometry(l));
    EXPECT_EQ(parts, (std::vector<std::string>{"    StatusPart - \"Popup Open\" []",
                                               "    StatusPart - \"Link is Down\" []"}));
    // A modal dialog: dumped while open, answered by typed text and Enter.
    auto dialog = Lines(ReadFile(tmp.Path + "/dialog.txt"));
    ASSERT_EQ(dialog.size(), 5u);
    EXPECT_EQ(dialog[0].rfind("Form GalleryPassword \"Password\" [] ", 0), 0u) << dialog[0];
    std::vector<std::string> controls;
    for (size_t i = 1; i < dialog.size(); ++i) controls.push_back(dialog[i]);
    // 171 x 55 dialog units; the controls at 53, 39, 54 x 14 and so on (6 x 13 base units).
    EXPECT_EQ(controls, (std::vector<std::string>{
                            "  PushButton cb_OK \"OK\" [default] 80,63,81,23",
                            "  Label label_Prompt \"Password:\" [] 8,8,56,16",
                            "  TextBox textb_Password \"*******\" [focused] 8,24,240,20",
                            "  PushButton cb_Cancel \"Cancel\" [] 168,63,80,24",
                        }));
    parts.clear();
    for (auto& l : Lines(ReadFile(tmp.Path + "/password.txt")))
        if (l.find("StatusPart") != std::string::npos) parts.push_back(WithoutGeometry(l));
    EXPECT_EQ(parts, (std::vector<std::string>{"    StatusPart - \"Password of 7 characters\" []",
                                               "    StatusPart - \"Link is Down\" []"}));
}

TEST(UiScript, ControlsOfATableForm)
{
    TempFolder tmp;
    ASSERT_FALSE(tmp.Path.empty());
    RunResult r = RunScript(tmp, "controls.txt", "", false);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    std::vector<std::string> got;
    for (auto& l : Lines(ReadFile(tmp.Path + "/controls.txt")))
        for (const char* name : {" textb_Name ", " textb_Password ", " chkb_Echo ", " optb_Net ", " cb_OK ",
                                 " cb_Disabled ", " groupb_Text "})
            if (l.find(name) != std::string::npos) got.push_back(WithoutGeometry(l));
    // Table order; the typed text, the choices made, focus and the default button.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "  GroupBox groupb_Text \"Text boxes\" []",
                       "  TextBox textb_Name \"typed text!\" [focused]",
                       "  TextBox textb_Password \"******\" []",   // never the password itself
                       "  CheckBox chkb_Echo \"Local echo\" []",
                       "  OptionButton optb_Net \"Network\" [checked]",
                       "  PushButton cb_OK \"OK\" [default]",
                       "  PushButton cb_Disabled \"Disabled\" [disabled]",
                   }));
}

// A check or option button's state word is compared whole: "checked" is
// not found inside "unchecked", and a pattern is no state word.
TEST(UiScript, StateWordsOfCheckAndOptionButtonsAreExact)
{
    struct Case {
        const char* script;
        const char* lastLine;
    } cases[] = {
        {"state_checked.txt", "uiscript: line 4: chkb_Echo is \"unchecked\""},
        {"state_word.txt",
         "uiscript: line 2: optb_Net is a check or option button: expect checked or unchecked, not \"^checked$\""},
    };
    for (auto& c : cases) {
        TempFolder tmp;
        ASSERT_FALSE(tmp.Path.empty());
        RunResult r = RunScript(tmp, c.script, "1", false);
        EXPECT_EQ(r.ExitCode, 3) << c.script << "\n" << r.Err;
        auto lines = ScriptLines(r.Err);
        ASSERT_FALSE(lines.empty()) << c.script;
        EXPECT_EQ(lines.back(), c.lastLine) << c.script;
    }
}

TEST(UiScript, SeveralMatchesAreNamedAndStartedProgramsGetNoScript)
{
    TempFolder tmp;
    ASSERT_FALSE(tmp.Path.empty());
    RunResult r = RunScript(tmp, "ambiguous.txt", "", false, WLIB_PROBE);
    EXPECT_EQ(r.ExitCode, 3) << r.Err;
    auto lines = ScriptLines(r.Err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "uiscript: line 3: click Go: \"Go\" matches several controls: cb_A, cb_B");
    // "&Go" is shown as "Go" with its mnemonic; the first control has the focus.
    std::vector<std::string> buttons;
    for (auto& l : Lines(ReadFile(tmp.Path + "/probe.txt")))
        if (l.find("PushButton") != std::string::npos) buttons.push_back(WithoutGeometry(l));
    EXPECT_EQ(buttons, (std::vector<std::string>{"  PushButton cb_A \"Go\" [focused]", "  PushButton cb_B \"Go\" []",
                                                 "  PushButton cb_Child \"Start child\" []"}));

    r = RunScript(tmp, "child.txt", "", false, WLIB_PROBE);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Err.find("child: WLIB_UISCRIPT unset"), std::string::npos) << r.Err;
}

// What a multi-line text box shows: its lines wholly in view, and its lines
// in another colour than most of its text (a viewer's marked line).
TEST(UiScript, VisibleAndMarkedLinesOfTextBoxes)
{
    struct Case {
        const char* script;
        int exitCode;
        const char* lastLine;
    } cases[] = {
        {"text_views.txt", 0, "uiscript: 6: quit"},
        {"text_views_fail.txt", 3, "uiscript: line 2: rtb_Source marks \"  x := 1 / 0;\""},
        {"text_views_kind.txt", 3, "uiscript: line 2: chkb_Echo is no multi-line text box"},
    };
    for (auto& c : cases) {
        TempFolder tmp;
        ASSERT_FALSE(tmp.Path.empty());
        RunResult r = RunScript(tmp, c.script, "1", false);
        EXPECT_EQ(r.ExitCode, c.exitCode) << c.script << "\n" << r.Err;
        auto lines = ScriptLines(r.Err);
        ASSERT_FALSE(lines.empty()) << c.script;
        EXPECT_EQ(lines.back(), c.lastLine) << c.script << "\n" << r.Err;
    }
}

// The steps that act as a user act only on what a user could reach: a
// control shown and enabled in a window no modal box holds, and keys go to
// the control named or typed into. Each waits for it (up to the default
// wait) and then names the step, the control and what was missing.
TEST(UiScript, ActingStepsWaitForWhatAUserCouldReach)
{
    struct Case {
        const char* steps;     // after the wait for the probe's window
        const char* timeout;
        int exitCode;
        const char* lastLine;
    } cases[] = {
        {"set textb_Hidden \"x\"\nquit\n", "1", 3, "uiscript: line 2: set textb_Hidden: textb_Hidden is hidden"},
        {"key textb_Hidden \"x\"\nquit\n", "1", 3, "uiscript: line 2: key textb_Hidden: textb_Hidden is hidden"},
        {"set textb_Disabled \"x\"\nquit\n", "1", 3,
         "uiscript: line 2: set textb_Disabled: textb_Disabled is disabled"},
        {"key textb_Disabled Return\nquit\n", "1", 3,
         "uiscript: line 2: key textb_Disabled: textb_Disabled is disabled"},
        {"set textb_Nowhere \"x\"\nquit\n", "1", 3,
         "uiscript: line 2: set textb_Nowhere: no control \"textb_Nowhere\" in \"UI-script reach probe\""},
        {"key textb_Nowhere Return\nquit\n", "1", 3,
         "uiscript: line 2: key textb_Nowhere: no control \"textb_Nowhere\" in \"UI-script reach probe\""},
        // Buttons a user cannot press: the click waits, then fails.
        {"click cb_Off\nquit\n", "1", 3, "uiscript: line 2: click cb_Off: cb_Off is disabled"},
        {"rclick cb_Off\nquit\n", "1", 3, "uiscript: line 2: rclick cb_Off: cb_Off is disabled"},
        {"click cb_Gone\nquit\n", "1", 3, "uiscript: line 2: click cb_Gone: cb_Gone is hidden"},
        // While a modal box is open, the window under it takes no input.
        {"click Ask\nwait \"Probe question\"\nwindow \"UI-script reach probe\"\nset textb_Shown \"x\"\nquit\n", "1", 3,
         "uiscript: line 5: set textb_Shown: \"UI-script reach probe\" is blocked by \"Probe question\""},
        {"click Ask\nwait \"Probe question\"\nwindow \"UI-script reach probe\"\nkey Return\nquit\n", "1", 3,
         "uiscript: line 5: key Return: \"UI-script reach probe\" is blocked by \"Probe question\""},
        // Keys after set are for the box typed into, even once it is disabled.
        {"set textb_Shown \"lock\"\nkey Return\nquit\n", "1", 3,
         "uiscript: line 3: key Return: textb_Shown is disabled"},
        // Typed and sent: into the enabled box, by set or by keys for it, and
        // into a box enabled only a moment after the window showed.
        {"set textb_Shown \"typed\"\nkey Return\nexpect label_Sent \"^sent: typed$\"\nquit\n", "", 0,
         "uiscript: 5: quit"},
        {"key textb_Shown \"typed\"\nkey Return\nexpect label_Sent \"^sent: typed$\"\nquit\n", "", 0,
         "uiscript: 5: quit"},
        {"set textb_Late \"late\"\nkey Return\nexpect label_Sent \"^sent: late$\"\nquit\n", "", 0,
         "uiscript: 5: quit"},
        // A box under a modal window takes no press, as no other window
        // there does: a modeless box under a modal box, and one that came
        // while a modal dialog was open. Once the modal box is answered, the
        // box beneath takes it.
        {"click cb_TellAsk\nwait \"Probe question\"\nbox Told OK\nquit\n", "1", 3,
         "uiscript: line 4: box Told: \"Probe notice\" is blocked by \"Probe question\""},
        {"click cb_Settings\nwait \"UI-script reach settings\"\nbox Told OK\nquit\n", "1", 3,
         "uiscript: line 4: box Told: \"Probe notice\" is blocked by \"UI-script reach settings\""},
        {"click cb_TellAsk\nwait \"Probe question\"\nbox \"Go on\" OK\nbox Told OK\nwait-gone \"Probe notice\"\nquit\n",
         "", 0, "uiscript: 7: quit"},
        // A tool bar's button behind its overflow mark takes no click; made
        // wide enough, the bar shows it and it does.
        {"click cb_Tools\nwait \"UI-script tool bar probe\"\nclick Last\nquit\n", "1", 3,
         "uiscript: line 4: click Last: tool button \"Last\" is behind the tool bar's overflow mark"},
        {"click cb_Tools\nwait \"UI-script tool bar probe\"\nclick First\nexpect label_Tool \"^First$\"\n"
         "resize 600 150\nclick Last\nexpect label_Tool \"^Last$\"\nquit\n",
         "", 0, "uiscript: 9: quit"},
    };
    for (auto& c : cases) {
        TempFolder tmp;
        ASSERT_FALSE(tmp.Path.empty());
        const std::string script = tmp.Path + "/script.txt";
        std::ofstream(script) << "wait \"UI-script reach probe\"\n" << c.steps;
        RunResult r = RunProgram(tmp, script, c.timeout, WLIB_PROBE, {"--reach"});
        EXPECT_EQ(r.ExitCode, c.exitCode) << c.steps << "\n" << r.Err;
        auto lines = ScriptLines(r.Err);
        ASSERT_FALSE(lines.empty()) << c.steps;
        EXPECT_EQ(lines.back(), c.lastLine) << c.steps << "\n" << r.Err;
    }
}

// A user's mouse and keys wait while the program waits in a wait of its own
// that holds them back (a link command, a process it waits for): each step
// that acts as a user waits until the program is out of it and then acts,
// and a wait that lasts past the default wait fails the step naming it. The
// probe's "Hold" waits until its timer has ticked a few times, "Hold long"
// for a minute; what reached it is logged in order. A modal box that comes
// up inside such a wait runs a loop of its own that takes the user's input,
// a modeless one does not; a modal dialog's own wait holds it back as any
// other does.
TEST(UiScript, ActingStepsWaitUntilTheProgramTakesInput)
{
    struct Case {
        const char* kind;      // the probe's wait
        const char* steps;     // after the wait for the probe's window
        const char* timeout;
        const char* last;      // the last line the script wrote
    } cases[] = {
        // Every step kind, in the wait a link command makes (a worker waited for).
        {"thread", "click cb_Hold\nclick cb_Mark\nexpect label_Log \"^hold held click$\"\nquit\n", "30",
         "uiscript: 5: quit"},
        {"thread", "click cb_Hold\nrclick cb_Mark\nexpect label_Log \"^hold held rclick$\"\nquit\n", "30",
         "uiscript: 5: quit"},
        {"thread", "click cb_Hold\ndclick list_Rows 0\nexpect label_Log \"^hold held (select:a )?dclick:a$\"\nquit\n",
         "30", "uiscript: 5: quit"},
        {"thread", "click cb_Hold\nselect list_Rows b\nexpect label_Log \"^hold held select:b$\"\nquit\n", "30",
         "uiscript: 5: quit"},
        {"thread", "click cb_Hold\npopup list_Rows Mark\nexpect label_Log \"^hold held (select:. )?popup$\"\nquit\n",
         "30", "uiscript: 5: quit"},
        {"thread", "click cb_Hold\nset textb_Text \"x\"\nexpect label_Log \"^hold held set:x$\"\nquit\n", "30",
         "uiscript: 5: quit"},
        {"thread", "click cb_Hold\nkey textb_Text Return\nexpect label_Log \"^hold held key$\"\nquit\n", "30",
         "uiscript: 5: quit"},
        {"thread", "click cb_Hold\nkey Ctrl+M\nexpect label_Log \"^hold held menu$\"\nquit\n", "30",
         "uiscript: 5: quit"},
        // Keys typed after set, the program's wait begun right after the typing.
        {"thread", "set textb_Text \"hold\"\nkey Return\nexpect label_Log \"^set:hold hold held key$\"\nquit\n", "30",
         "uiscript: 5: quit"},
        {"thread", "click cb_HoldLong\nmenu Probe/Mark\nquit\n", "1",
         "uiscript: line 3: menu Probe/Mark: the program waits in WThread::Wait, which holds back input"},
        // Waits one after the other: the click goes in the first turn that takes input.
        {"thread", "click cb_HoldOn\nclick cb_Mark\nexpect label_Log \"^click@1$\"\nquit\n", "30",
         "uiscript: 5: quit"},
        // Each wait that holds input back, named when it lasts.
        {"pump", "click cb_HoldLong\nclick cb_Mark\nquit\n", "1",
         "uiscript: line 3: click cb_Mark: the program waits in WaitPumping, which holds back input"},
        {"thread", "click cb_HoldLong\nclick cb_Mark\nquit\n", "1",
         "uiscript: line 3: click cb_Mark: the program waits in WThread::Wait, which holds back input"},
        {"event", "click cb_HoldLong\nclick cb_Mark\nquit\n", "1",
         "uiscript: line 3: click cb_Mark: the program waits in WEventSemaphore::Wait, which holds back input"},
        {"semaphore", "click cb_HoldLong\nclick cb_Mark\nquit\n", "1",
         "uiscript: line 3: click cb_Mark: the program waits in WSemaphore::Wait, which holds back input"},
        {"process", "click cb_HoldLong\nclick cb_Mark\nquit\n", "1",
         "uiscript: line 3: click cb_Mark: the program waits in WProcess::Wait, which holds back input"},
        {"section", "click cb_HoldLong\nclick cb_Mark\nquit\n", "1",
         "uiscript: line 3: click cb_Mark: the program waits in WCriticalSection::Enter, which holds back input"},
        {"pumponce", "click cb_HoldLong\nclick cb_Mark\nquit\n", "1",
         "uiscript: line 3: click cb_Mark: the program waits in a pumping wait, which holds back input"},
        // A box inside the wait takes a click; the main window waits for the wait's end.
        {"event",
         "click cb_HoldAsk\nwait \"Probe question\"\nclick OK\nwindow \"UI-script hold probe\"\nclick cb_Mark\n"
         "expect label_Log \"^hold ok held click$\"\nquit\n",
         "30", "uiscript: 8: quit"},
        // A modeless box inside the wait is answered once the wait is over.
        {"event",
         "click cb_HoldTell\nbox Told OK\nwait-gone \"Probe notice\"\nexpect label_Log \"^hold held:open$\"\nquit\n",
         "30", "uiscript: 6: quit"},
        {"event", "click cb_HoldLongTell\nbox Told OK\nquit\n", "1",
         "uiscript: line 3: box Told: the program waits in WEventSemaphore::Wait, which holds back input"},
        // A modeless box under an error box that came inside the wait takes
        // no press; once the error box is answered, it waits for the wait's end.
        {"event", "click cb_TellHoldAsk\nwait \"Probe question\"\nbox Told OK\nquit\n", "1",
         "uiscript: line 4: box Told: \"Probe notice\" is blocked by \"Probe question\""},
        {"event",
         "click cb_TellHoldAsk\nwait \"Probe question\"\nbox \"Go on\" OK\nbox Told OK\nwait-gone \"Probe notice\"\n"
         "window \"UI-script hold probe\"\nexpect label_Log \"^hold ok held:open$\"\nquit\n",
         "30", "uiscript: 9: quit"},
        // A modal dialog's own wait holds back input to the dialog too.
        {"thread",
         "click cb_Dialog\nwait \"UI-script hold dialog\"\nclick cb_Hold\nclick cb_Mark\n"
         "expect label_Log \"^hold held click$\"\nkey Escape\nwindow \"UI-script hold probe\"\nquit\n",
         "30", "uiscript: 9: quit"},
    };
    for (auto& c : cases) {
        TempFolder tmp;
        ASSERT_FALSE(tmp.Path.empty());
        const std::string script = tmp.Path + "/script.txt";
        std::ofstream(script) << "wait \"UI-script hold probe\"\n" << c.steps;
        RunResult r = RunProgram(tmp, script, c.timeout, WLIB_PROBE, {"--hold", c.kind});
        const bool passes = std::string(c.last).find(": quit") != std::string::npos;
        EXPECT_EQ(r.ExitCode, passes ? 0 : 3) << c.kind << ": " << c.steps << "\n" << r.Err;
        auto lines = ScriptLines(r.Err);
        ASSERT_FALSE(lines.empty()) << c.steps;
        EXPECT_EQ(lines.back(), c.last) << c.kind << ": " << c.steps << "\n" << r.Err;
    }
}
