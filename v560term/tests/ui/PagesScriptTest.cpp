// The main window's pages keep the user's work when they float and dock:
// each page with what a user made on it floats, is resized, docks, is chosen
// again and floats again, and shows at every stage what it showed before,
// without a request to the controller for any of it.
#include "UiHarness.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

// The lines of a page in a dump, each without its geometry and its focus:
// kind, name, text and the other flags; list rows as they are. The page is
// the window itself when it floats, else its visible page in the main window.
std::vector<std::string> PageLines(const std::string& dump, const std::string& page)
{
    std::vector<std::string> out;
    std::istringstream in(dump);
    size_t depth = std::string::npos;
    for (std::string line; std::getline(in, line);) {
        size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) continue;
        std::string body = line.substr(indent);
        if (depth == std::string::npos) {
            if (body.compare(0, 6 + page.size(), "Form " + page + " ") == 0 && body.find("hidden]") == std::string::npos &&
                body.find("[hidden") == std::string::npos)
                depth = indent;
            continue;
        }
        if (indent <= depth) break;
        if (body.compare(0, 4, "row ") != 0) {
            // Geometry and focus depend on where the page is, not on what it holds.
            size_t flags = body.rfind(" [");
            if (flags != std::string::npos) {
                size_t end = body.find(']', flags);
                std::string f = body.substr(flags + 2, end - flags - 2);
                if (size_t at = f.find("focused"); at != std::string::npos) f.erase(at, 7);
                while (!f.empty() && f.back() == ' ') f.pop_back();
                while (!f.empty() && f.front() == ' ') f.erase(0, 1);
                if (size_t dbl = f.find("  "); dbl != std::string::npos) f.erase(dbl, 1);
                body = body.substr(0, flags) + " [" + f + "]";
            }
        }
        out.push_back(std::string(indent - depth, ' ') + body);
    }
    return out;
}

// The lines of a page but those that start (after their indent) with one of
// the prefixes.
std::vector<std::string> Steady(const std::vector<std::string>& lines, const std::vector<std::string>& changing)
{
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        const std::string body = l.substr(std::min(l.find_first_not_of(' '), l.size()));
        if (std::none_of(changing.begin(), changing.end(), [&](const std::string& p) { return body.rfind(p, 0) == 0; }))
            out.push_back(l);
    }
    return out;
}

// The requests the simulator logged between two Set Time commands, each
// logged as its version check and the time ("0c", "09", "06"); "?" when there
// are not two.
std::vector<std::string> RequestsBetweenMarks(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::vector<std::string> mark = {"0c", "09", "06"};
    std::vector<size_t> at;
    for (size_t i = 0; i + mark.size() <= lines.size(); ++i)
        if (std::equal(mark.begin(), mark.end(), lines.begin() + long(i))) at.push_back(i);
    if (at.size() != 2) return {"?"};
    return {lines.begin() + long(at[0] + mark.size()), lines.begin() + long(at[1])};
}

const char* const Source = "PROGRAM Demo;\nVAR\n  x: INTEGER;\nBEGIN\n  x := 1;\n  x := x + 2;\nEND.\n";

// A row of the table below at a time, by its index: each row runs the
// terminal and the simulator of its own, so the rows run side by side.
class PagesScript : public TermScript, public ::testing::WithParamInterface<size_t> {
protected:
    std::string Proj;
    std::string Tlc;

    void SetUp() override
    {
        std::string term = V560TERM_PATH;
        Tlc = term.substr(0, term.rfind('/') + 1) + "tlc";
        Proj = Box / "proj/";
        mkdir(Proj.c_str(), 0700);
        WriteAll(Proj + "main.tlc", Source);
        // The executable with its source packed into it.
        Child c = Spawn({V560TLC_PATH, "-s", "main.tlc"}, {"PATH=/usr/bin:/bin"}, false, Box / "tlc.txt", Proj);
        ASSERT_EQ(WaitExit(c.Pid, 60), 0) << ReadAll(Box / "tlc.txt");
    }
};

// One page: what the user makes on it and what it must show afterwards.
struct PageRow {
    const char* Tab;        // its tab's caption
    const char* Page;       // its form's name
    const char* Caption;    // its window's caption when it floats
    std::vector<std::string> Knobs;   // the simulator's
    // Files and settings the row needs (the project folder, the simulator's console port).
    std::function<void(const std::string& proj, std::string& ini, int consolePort)> Prepare;
    std::string Make;       // steps that make the state, with the page's tab selected
    const char* Check;      // steps that expect it on the page's window (@STAGE@: the stage's name)
    std::vector<std::string> Shown;   // lines of the page's dump (without geometry) it shows then
    // Files changed on disk while the script runs, once it dumped
    // "meanwhile.txt"; the script then waits to see the change.
    std::function<void(const std::string& proj)> Meanwhile = nullptr;
    // When what the page showed no longer holds after the change on disk:
    // the steps and lines (@PROJ@: the project folder) it shows from the
    // first move on, the same at every later stage.
    const char* CheckMoved = nullptr;
    std::vector<std::string> ShownMoved = {};
    // Lines the ini file holds after the terminal's end.
    std::vector<std::string> IniHolds = {};
    // Steps after the connect and before the page's tab is first chosen.
    const char* Before = "";
    // Lines that go on changing with what the controller sends (the start of
    // each, without its indent): not compared between stages.
    std::vector<std::string> Changing = {};
};

// The stages of the script, each with its dump: docked at the main window's
// default size, floating at its own, larger and smaller, docked again (also
// in a larger and a smaller main window), chosen after another page, and
// floating once more.
const char* const Stages[] = {"before", "floating", "larger", "smaller", "docked", "docked-larger", "docked-smaller",
                              "chosen", "again"};

const char* const BrokenCfg = "MODULE 220 {\n    PORT 0 { NAME 5; GAIN 1; OFFSET 0; }\n} SLOT 2;\n";
const char* const CorrectCfg = "MODULE 220 {\n    PORT 0 { NAME \"PumpSpeed1\"; GAIN 1; OFFSET 0; }\n} SLOT 2;\n";

// The configuration source checked, then changed on disk: the Build page
// follows the shown main.tlc, changed after it, so the script knows when
// both are written.
const char* const CfgChangedMake =
    "dump \"@DIR@/meanwhile.txt\"\n"
    "select tabctrl_1 Build\n"
    "expect tabctrl_1 \"^Build$\"\n"
    "expect jtb_1 \"changed on disk\"\n"
    "select tabctrl_1 Config\n"
    "expect tabctrl_1 \"^Config$\"\n";

void ChangeCfgOnDisk(const std::string& proj, const char* cfg)
{
    WriteAll(proj + "main.cfg", cfg);
    WriteAll(proj + "main.tlc", std::string(Source) + "{ changed on disk }\n");
}

const std::vector<PageRow>& Rows()
{
    static const std::vector<PageRow> rows = {
        // The newest line of a page full of messages stays in view.
        {"SystemMsg", "TabFormSysMsg", "Terminal System Messages", {"--burst", "60", "--burst-on-link", "--burst-every", "86400"},
         nullptr,
         // Messages 0 and 5 of the burst both ask for the notice: the box is
         // answered once the whole burst is on the page, so one box covers
         // both whatever the machine's speed.
         "wait \"V560 System Error\" 30\n"
         "window \"Quorvant V560 Controller Terminal\"\n"
         "expect textbox \"burst 59\"\n"
         "box \"SYSTEM ERROR\" OK 30\n"
         "wait-gone \"V560 System Error\"\n"
         "window \"Quorvant V560 Controller Terminal\"\n"
         "expect textbox \"burst 59\"\n",
         "expect textbox \"burst 59\\r\\n$\"\n"
         "expect-visible textbox \"burst 59\\n?$\"\n",
         {"ToolButton - \"Clear Buffer\" []"}},
        // A burst that came before the page was ever shown, the page chosen
        // as the notice tells the user: the whole burst.
        {"SystemMsg", "TabFormSysMsg", "Terminal System Messages", {"--burst", "6", "--burst-on-link", "--burst-every", "86400"},
         nullptr,
         "expect textbox \"^burst 0\\r\\nburst 1\\r\\nburst 2\\r\\nburst 3\\r\\nburst 4\\r\\nburst 5\\r\\n$\"\n"
         "box \"SYSTEM ERROR\" OK 30\n"
         "wait-gone \"V560 System Error\"\n",
         "expect textbox \"^burst 0\\r\\nburst 1\\r\\nburst 2\\r\\nburst 3\\r\\nburst 4\\r\\nburst 5\\r\\n$\"\n"
         "expect-visible textbox \"burst 5\\n?$\"\n",
         {"ToolButton - \"Clear Buffer\" []"}, nullptr, nullptr, {}, {},
         "wait \"V560 System Error\" 30\n"
         "window \"Quorvant V560 Controller Terminal\"\n"},
        // A line sent (and echoed back) and one typed and not sent.
        {"UserMsg", "TabFormUserMsg", "Terminal User Messages", {"--echo-user"}, nullptr,
         "expect-enabled textb_Input\n"
         "set textb_Input \"sent line\"\n"
         "key End\n"
         "key Return\n"
         "expect textbox \"^sent line\\r\\n$\"\n"
         // The send has ended once it emptied the line.
         "expect textb_Input \"^$\"\n"
         "set textb_Input \"typed, not sent\"\n",
         "expect textb_Input \"^typed, not sent$\"\n"
         "expect textbox \"^sent line\\r\\n$\"\n",
         {"TextBox textb_Input \"typed, not sent\" []"}},
        // The terminal connection with a line sent and one typed and not sent.
        {"CommMsg", "TabComm", "CommMsg", {"--console", "127.0.0.1:0"},
         [](const std::string&, std::string& ini, int console) {
             ini += "\n[COMM]\nCommUseNet=1\nCommHost=\"127.0.0.1\"\nCommTCPPort=" + std::to_string(console) + "\n";
         },
         "menu \"Connect/Comm Connect\"\n"
         "expect-enabled textb_Input\n"
         "set textb_Input \"hello\"\n"
         "key End\n"
         "key Return\n"
         "expect textbox \"echo: hello\\r\\n$\"\n"
         "set textb_Input \"typed, not sent\"\n",
         "expect textb_Input \"^typed, not sent$\"\n"
         "expect textbox \"^hello\\r\\necho: hello\\r\\n$\"\n",
         {"TextBox textb_Input \"typed, not sent\" []"}},
        // The executable's source found at a typed address, its line marked.
        {"Exec", "TabFormTLX2", "TLX Analyser", {}, nullptr,
         "expect FileList \"^main\\.tlc\\t\"\n"
         "set textb_ErrAddr \"4\"\n"
         "click \"Find Address\"\n"
         "expect jtb_1 \"x := 1\"\n",
         "expect textb_ErrAddr \"^4$\"\n"
         "expect-marked jtb_1 \"^  x := 1;$\"\n",
         {"TextBox textb_ErrAddr \"4\" []", "ListView FileList \"\" [hidden]", "ToolButton - \"Show File\" [checked]"}},
        // A configuration source whose check failed: the error's text and line.
        {"Config", "TabFormCFG2", "CFG Analyzer", {},
         [](const std::string& proj, std::string&, int) {
             WriteAll(proj + "main.cfg", "MODULE 220 {\n    PORT 0 { NAME 5; GAIN 1; OFFSET 0; }\n} SLOT 2;\n");
         },
         "expect-enabled \"Debug Configuration\"\n"
         "click \"Debug Configuration\"\n"
         "expect-marked jtb_1 \"NAME 5\"\n",
         "expect-marked jtb_1 \"NAME 5\"\n"
         "expect-enabled \"Send Config\"\n"
         "expect-enabled \"Edit Config\"\n",
         {"Label label_1 \"String constant expected\" []", "ToolButton - \"Send Config\" []",
          "ToolButton - \"Debug Configuration\" []"}},
        // The same check, and the source put right on disk afterwards: the
        // page made by a move shows the file as it is, unchecked, not the
        // old error on a line of the new text.
        {"Config", "TabFormCFG2", "CFG Analyzer", {},
         [](const std::string& proj, std::string&, int) { WriteAll(proj + "main.cfg", BrokenCfg); },
         std::string("expect-enabled \"Debug Configuration\"\n"
                     "click \"Debug Configuration\"\n"
                     "expect-marked jtb_1 \"NAME 5\"\n") + CfgChangedMake,
         "expect-marked jtb_1 \"NAME 5\"\n",
         {"Label label_1 \"String constant expected\" []"},
         [](const std::string& proj) { ChangeCfgOnDisk(proj, CorrectCfg); },
         "expect jtb_1 \"PumpSpeed1\"\n"
         "expect-marked jtb_1 \"^$\"\n",
         {"Label label_1 \"@PROJ@main.cfg\" []"}},
        // A correct source checked, then broken on disk: not "correct" after a move.
        {"Config", "TabFormCFG2", "CFG Analyzer", {},
         [](const std::string& proj, std::string&, int) { WriteAll(proj + "main.cfg", CorrectCfg); },
         std::string("expect-enabled \"Debug Configuration\"\n"
                     "click \"Debug Configuration\"\n"
                     "expect \"Configuration is correct!\" \"^Configuration is correct!$\"\n") + CfgChangedMake,
         "expect \"Configuration is correct!\" \"^Configuration is correct!$\"\n",
         {"Label label_1 \"Configuration is correct!\" []"},
         [](const std::string& proj) { ChangeCfgOnDisk(proj, BrokenCfg); },
         "expect jtb_1 \"NAME 5\"\n"
         "expect-marked jtb_1 \"^$\"\n",
         {"Label label_1 \"@PROJ@main.cfg\" []"}},
        // A make that failed, its list in List view, and Find in Project open
        // with its matches.
        {"Build", "TabFormBuilder", "Build", {},
         [](const std::string& proj, std::string&, int) {
             WriteAll(proj + "main.tlc", "PROGRAM Demo;\nVAR\n  x: INTEGER;\nBEGIN\n  x := y;\nEND.\n");
         },
         "click List\n"
         "menu \"Build/Make\"\n"
         "expect lv_1 \"main\\.tlc\\t5\\t\"\n"
         "menu \"Build/Grep\"\n"
         "wait \"Find in Project\"\n"
         "set combo_1 \"x\"\n"
         "key Return\n"
         "expect label_2 \"match\"\n",
         "expect lv_1 \"main\\.tlc\\t5\\t\"\n"
         "expect-marked jtb_1 \"^  x := y;$\"\n"
         "expect label_jtb \"main\\.tlc$\"\n"
         "wait \"Find in Project\"\n"
         "expect label_2 \"match\"\n"
         "dump \"@DIR@/grep-@STAGE@.txt\"\n",
         {"Label label_1 \"Compilation failed\" []", "ListView lv_1 \"\" []", "ToolButton - \"List\" [checked]"},
         // The expression searched is kept though the window was open at the end.
         nullptr, nullptr, {}, {"Expressions = \"x\""}},
        // The sources arranged by name, an include chosen and shown.
        {"Build", "TabFormBuilder", "Build", {},
         [](const std::string& proj, std::string&, int) {
             WriteAll(proj + "main.tlc", "PROGRAM Demo;\nINCLUDE \"zeta\";\nINCLUDE \"alpha\";\nBEGIN\nEND.\n");
             WriteAll(proj + "zeta.tli", "CONST Z: INTEGER = 26;\n");
             WriteAll(proj + "alpha.tli", "CONST A: INTEGER = 1;\n");
         },
         "expect lv_Sources \"^main\\.tlc\\t0\\t[^\\n]*\\nzeta\\.tli\\t1\\t[^\\n]*\\nalpha\\.tli\\t2\\t\"\n"
         "popup lv_Sources \"Arrange/Name\"\n"
         "expect lv_Sources \"^alpha\\.tli\\t\"\n"
         "select lv_Sources alpha.tli\n"
         "expect label_jtb \"alpha\\.tli$\"\n"
         "expect jtb_1 \"CONST A\"\n",
         "expect lv_Sources \"^alpha\\.tli\\t2\\t[^\\n]*\\nmain\\.tlc\\t0\\t[^\\n]*\\nzeta\\.tli\\t1\\t\"\n"
         "expect label_jtb \"alpha\\.tli$\"\n"
         "expect jtb_1 \"CONST A\"\n",
         {"Label label_jtb \"@PROJ@alpha.tli\" []", "Form FileListView \"@PROJ@alpha.tli\" []"}},
        // The controller's set edited and not saved, a recording in the List
        // view, the graph output switched off again: the same rows, set and
        // edits; the controller's sets are not read again.
        {"Graph", "FormGraph", "Curve Log",
         {"--graph-ms", "20", "--put",
          "sys:ytgraph.ini=[YTGRAPH]\r\nCycleTime = 0.1\r\n[YTGRAPH_0]\r\nTitle = \"Remote A\"\r\nYData = \"A\"\r\n"
          "Visible = true\r\n[YTGRAPH_1]\r\nTitle = \"Remote B\"\r\nYData = \"B\"\r\nVisible = true\r\n",
          "--put", "sys:xygraph.ini=[XYGRAPH_0]\r\nTitle = \"Orbit\"\r\nXData = \"X\"\r\nYData = \"Y\"\r\nVisible = true\r\n"},
         nullptr,
         "expect optb_SRemote checked\n"
         "click cb_EditTimebase\n"
         "wait \"y-t timing settings\"\n"
         "set floatedit_CycleTime 0.2\n"
         "click cb_OK\n"
         "window \"Quorvant V560 Controller Terminal\"\n"
         "click textb_2\n"
         "wait \"Define\"\n"
         "set textb_Title Edited\n"
         "click cb_Ok\n"
         "window \"Quorvant V560 Controller Terminal\"\n"
         "menu \"Graph/Send Enable\"\n"
         "menu \"Graph/View GraphData\"\n"
         "expect lv_1 \"\\n 30\\t\"\n"
         "menu \"Graph/Send Disable\"\n"
         "sleep 600\n",
         "expect lv_1 \"\\n 30\\t\"\n",
         {"TextBox textb_1 \"Remote A\" [hidden]", "TextBox textb_2 \"Edited\" [hidden]",
          "Label label_CycleTime \"0.20s\" [hidden]", "OptionButton optb_SRemote \"Remote\" [hidden checked]",
          "ToolButton - \"List view\" [checked]"}},
        // The controller refused the connect's stop: the page cannot know
        // whether the output is off, and says so with Disable Graph at hand.
        // The controller holds no settings sets, whose reading would stop
        // the output again.
        {"Graph", "FormGraph", "Curve Log",
         {"--fault", "20:error:6:1", "--no-file", "sys:ytgraph.ini", "--no-file", "sys:xygraph.ini"}, nullptr,
         "expect label_Output \"^Graph output unknown$\"\n",
         "expect label_Output \"^Graph output unknown$\"\n"
         "expect-enabled \"Disable Graph\"\n",
         {"Label label_Output \"Graph output unknown\" []", "ToolButton - \"Disable Graph\" []"}},
        // The output asked for and going on over the moves.
        {"Graph", "FormGraph", "Curve Log",
         {"--graph-ms", "50", "--put", "sys:ytgraph.ini=[YTGRAPH_0]\r\nTitle = \"Remote A\"\r\nYData = \"A\"\r\nVisible = true\r\n"},
         nullptr,
         "menu \"Graph/Send Enable\"\n"
         "expect label_Output \"^Graph output on$\"\n",
         "expect label_Output \"^Graph output on$\"\n"
         "expect-enabled \"Disable Graph\"\n",
         {"Label label_Output \"Graph output on\" []", "ToolButton - \"Disable Graph\" []"}, nullptr, nullptr, {}, {}, "",
         {"row ", "Label label_TimeStart "}},
    };
    return rows;
}

TEST_P(PagesScript, EveryPageKeepsTheUsersWorkOverFloatingAndDocking)
{
    const size_t i = GetParam();
    const PageRow& row = Rows()[i];
    SCOPED_TRACE(std::string(row.Tab) + " row " + std::to_string(i));
    const std::string log = Box / ("requests-" + std::to_string(i) + ".txt");
    std::vector<std::string> knobs = row.Knobs;
    knobs.insert(knobs.end(), {"--request-log", log});
    Simulator sim(knobs);
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    std::string ini = Ini() + "\n[COMPILER]\nCompiler_V7=\"" + Tlc + "\"\nOptions_V7=\"\"\n";
    if (row.Prepare) row.Prepare(Proj, ini, sim.ConsolePort);
    WriteAll(Box / "v560term.ini", ini);
    // V560_UI_SNAPSHOTS=FOLDER keeps the page's pictures at every size for review.
    const char* shots = std::getenv("V560_UI_SNAPSHOTS");
    const std::string shotPrefix = (shots ? std::string(shots) : Box.Dir) + "/" + std::to_string(i) + "-" + row.Tab + "-";
    std::map<std::string, std::string> vars = {{"@TAB@", row.Tab},
                                               {"@OTHER@", std::string(row.Tab) == "CommMsg" ? "UserMsg" : "CommMsg"},
                                               {"@CAPTION@", row.Caption},
                                               {"@SHOTS@", shotPrefix},
                                               {"@BEFORE@", row.Before},
                                               {"@MAKE@", Replace(row.Make, {{"@DIR@", Box.Dir}})}};
    for (const char* stage : Stages) {
        const char* check = row.CheckMoved && std::string(stage) != "before" ? row.CheckMoved : row.Check;
        vars[std::string("@CHECK_") + stage + "@"] = Replace(check, {{"@STAGE@", stage}});
    }
    Child term = Start("pages-float", vars, {"-tlc", Proj + "main.tlc"});
    if (row.Meanwhile) {
        const std::string mark = Box / "meanwhile.txt";
        for (int t = 0; t < 1200 && access(mark.c_str(), F_OK) != 0; ++t)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        row.Meanwhile(Proj);
    }
    ASSERT_EQ(WaitExit(term.Pid, 180), 0) << Log();
    auto contains = [](const std::vector<std::string>& lines, const std::string& line) {
        for (const std::string& l : lines)
            if (l.find(line) != std::string::npos) return true;
        return false;
    };
    // Each stage shows the page as it was before the first move, or, for
    // a file changed meanwhile, as the first move showed it.
    const std::vector<std::string> before = PageLines(ReadAll(Box / "before.txt"), row.Page);
    ASSERT_GT(before.size(), 1u) << ReadAll(Box / "before.txt");
    for (const std::string& line : row.Shown) {
        EXPECT_TRUE(contains(before, Replace(line, {{"@PROJ@", Proj}}))) << line;
    }
    std::vector<std::string> first = before;
    if (!row.ShownMoved.empty()) {
        first = PageLines(ReadAll(Box / "floating.txt"), row.Page);
        for (const std::string& line : row.ShownMoved) {
            EXPECT_TRUE(contains(first, Replace(line, {{"@PROJ@", Proj}}))) << line;
        }
    }
    for (const char* stage : Stages) {
        if (std::string(stage) == "before") continue;
        SCOPED_TRACE(stage);
        EXPECT_EQ(Steady(PageLines(ReadAll(Box / (std::string(stage) + ".txt")), row.Page), row.Changing),
                  Steady(first, row.Changing));
        // A window the page opened stays with what it showed.
        const std::string grep = Box / (std::string("grep-") + stage + ".txt");
        if (access(grep.c_str(), F_OK) == 0) {
            EXPECT_EQ(PageLines(ReadAll(grep), "FormGrep"), PageLines(ReadAll(Box / "grep-before.txt"), "FormGrep"));
        }
    }
    EXPECT_EQ(RequestsBetweenMarks(ReadAll(log)), std::vector<std::string>{});
    for (const std::string& line : row.IniHolds) EXPECT_NE(Ini().find(line), std::string::npos) << line << "\n" << Ini();
}

INSTANTIATE_TEST_SUITE_P(Rows, PagesScript, ::testing::Range<size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                             return std::string(Rows()[p.param].Tab) + "_" + std::to_string(p.param);
                         });

}  // namespace
