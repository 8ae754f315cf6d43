// The main window's pages keep the user's work when they float and dock:
// each page with what a user made on it floats, is resized, docks and floats
// again, and shows at every stage what it showed before, without a request to
// the controller for any of it.
#include "UiHarness.h"

#include <algorithm>
#include <functional>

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

class PagesScript : public TermScript {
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
    const char* Make;       // steps that make the state, with the page's tab selected
    const char* Check;      // steps that expect it on the page's window (@STAGE@: the stage's name)
    std::vector<std::string> Shown;   // lines of the page's dump (without geometry) it shows then
};

const std::vector<PageRow>& Rows()
{
    static const std::vector<PageRow> rows = {
        // The newest line of a page full of messages stays in view.
        {"SystemMsg", "TabFormSysMsg", "Terminal System Messages", {"--burst", "60", "--burst-on-link", "--burst-every", "86400"},
         nullptr,
         "box \"SYSTEM ERROR\" OK 30\n"
         "wait-gone \"V560 System Error\"\n"
         "window \"Quorvant V560 Controller Terminal\"\n"
         "expect textbox \"burst 59\"\n",
         "expect textbox \"burst 59\\r\\n$\"\n"
         "expect-visible textbox \"burst 59\\n?$\"\n",
         {"ToolButton - \"Clear Buffer\" []"}},
        // A line sent (and echoed back) and one typed and not sent.
        {"UserMsg", "TabFormUserMsg", "Terminal User Messages", {"--echo-user"}, nullptr,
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
         {"Label label_1 \"Compilation failed\" []", "ListView lv_1 \"\" []", "ToolButton - \"List\" [checked]"}},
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
    };
    return rows;
}

TEST_F(PagesScript, EveryPageKeepsTheUsersWorkOverFloatingAndDocking)
{
    const std::string source = ReadAll(Proj + "main.tlc");
    for (const PageRow& row : Rows()) {
        SCOPED_TRACE(row.Tab);
        for (const char* stage : {"before", "floating", "resized", "docked", "again"})
            ::remove((Box / (std::string("grep-") + stage + ".txt")).c_str());
        WriteAll(Proj + "main.tlc", source);
        ::remove((Proj + "main.cfg").c_str());
        const std::string log = Box / (std::string("requests-") + row.Tab + ".txt");
        std::vector<std::string> knobs = row.Knobs;
        knobs.insert(knobs.end(), {"--request-log", log});
        Simulator sim(knobs);
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        std::string ini = Ini() + "\n[COMPILER]\nCompiler_V7=\"" + Tlc + "\"\nOptions_V7=\"\"\n";
        if (row.Prepare) row.Prepare(Proj, ini, sim.ConsolePort);
        WriteAll(Box / "v560term.ini", ini);
        std::map<std::string, std::string> vars = {{"@TAB@", row.Tab}, {"@CAPTION@", row.Caption}, {"@MAKE@", row.Make}};
        for (const char* stage : {"before", "floating", "resized", "docked", "again"})
            vars[std::string("@CHECK_") + stage + "@"] = Replace(row.Check, {{"@STAGE@", stage}});
        ASSERT_EQ(WaitExit(Start("pages-float", vars, {"-tlc", Proj + "main.tlc"}).Pid, 180), 0) << Log();
        // Each stage shows the page as it was before the first move.
        const std::vector<std::string> before = PageLines(ReadAll(Box / "before.txt"), row.Page);
        ASSERT_GT(before.size(), 1u) << ReadAll(Box / "before.txt");
        for (const std::string& line : row.Shown) {
            bool found = false;
            for (const std::string& l : before) found = found || l.find(line) != std::string::npos;
            EXPECT_TRUE(found) << line;
        }
        for (const char* stage : {"floating", "resized", "docked", "again"}) {
            SCOPED_TRACE(stage);
            EXPECT_EQ(PageLines(ReadAll(Box / (std::string(stage) + ".txt")), row.Page), before);
            // A window the page opened stays with what it showed.
            const std::string grep = Box / (std::string("grep-") + stage + ".txt");
            if (access(grep.c_str(), F_OK) == 0) {
                EXPECT_EQ(PageLines(ReadAll(grep), "FormGrep"), PageLines(ReadAll(Box / "grep-before.txt"), "FormGrep"));
            }
        }
        EXPECT_EQ(RequestsBetweenMarks(ReadAll(log)), std::vector<std::string>{});
    }
}

}  // namespace
