// The Graph page of the terminal program against v560sim: the graph request as
// the controller receives it, the values in the data list and the plot, the
// settings sets read from the controller (hostile ones too), and the copy choice.
#include "UiHarness.h"

#include <sys/resource.h>

#include <array>

#include "wlib/testing.h"

namespace {

// The geometry x,y,w,h of a named control in a dump; false when it is missing.
bool DumpGeometry(const std::string& dump, const std::string& name, int& x, int& y, int& w, int& h)
{
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find(" " + name + " \"");
        if (at == std::string::npos) continue;
        size_t space = line.rfind(' ');
        return std::sscanf(line.c_str() + space + 1, "%d,%d,%d,%d", &x, &y, &w, &h) == 4;
    }
    return false;
}

// The string commands 11000 in the simulator's request log, as their texts.
std::vector<std::string> GraphRequests(const std::string& log)
{
    const std::string prefix = "20 \\370*\\000\\000";
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        std::string text = line.substr(prefix.size());
        if (text.size() >= 4 && text.compare(text.size() - 4, 4, "\\000") == 0) text.resize(text.size() - 4);
        out.push_back(text);
    }
    return out;
}

const char* const GraphSets =
    "\n[YTGRAPH_0]\nYData=\"A\"\nVisible=true\n"
    "\n[YTGRAPH_2]\nYData=\"B\"\nVisible=true\n"
    "\n[XYGRAPH_0]\nTitle=\"Orbit\"\nColor=000000ff\nXData=\"X\"\nYData=\"Y\"\nVisible=true\n";

TEST_F(TermScript, GraphRequestValuesAndPlot)
{
    // Two lines in turn: channel 0, channel 2, then the (x, y) pair.
    WriteAll(Box / "lines.txt", "1;5;0.25;0.25;\n2;6;0.75;0.75;\n");
    Simulator sim({"--graph-lines", Box / "lines.txt", "--graph-ms", "20", "--log", Box / "requests.log",
                   "--no-file", "sys:xygraph.ini", "--no-file", "sys:ytgraph.ini"});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    WriteAll(Box / "v560term.ini", Ini() + GraphSets);
    ASSERT_EQ(Run("graph-plot"), 0) << Log();

    // The stop at connect; Send Enable: the stop, then the names of channels
    // 0 and 2 and the diagram; Send Disable, "Remote" and "Local" each send
    // the stop.
    const std::vector<std::string> requests = GraphRequests(ReadAll(Box / "requests.log"));
    ASSERT_GE(requests.size(), 6u) << ReadAll(Box / "requests.log");
    EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 6),
              (std::vector<std::string>{"", "", "A;B;X;Y;", "", "", ""}));

    // The polyline from (0.25, 0.25) to (0.75, 0.75) on the default limits 0 to 1.
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(DumpGeometry(ReadAll(Box / "plot.txt"), "frame_plot", x, y, w, h));
    ASSERT_GT(w, 50);
    ASSERT_GT(h, 50);
    wlib::testing::Image plot = wlib::testing::LoadImage(Box / "plot.png");
    ASSERT_GT(plot.Width(), x + w);
    auto redNear = [&](const wlib::testing::Image& img, int px, int py) {
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (img.Pixel(x + px + dx, y + py + dy) == WRGB(255, 0, 0)) return true;
        return false;
    };
    for (double t : {0.3, 0.5, 0.7}) {
        // The frame has a border of its own: the plot's pixels are inset by it at most 2.
        const int px = int(t * w), py = int((1 - t) * h);
        bool found = false;
        for (int inset = 0; inset <= 2 && !found; ++inset) found = redNear(plot, px + inset, py + inset);
        EXPECT_TRUE(found) << t;
    }
    // Cleared after the stop: no curve left.
    wlib::testing::Image cleared = wlib::testing::LoadImage(Box / "cleared.png");
    int red = 0;
    for (int py = y; py < y + h; ++py)
        for (int px = x; px < x + w; ++px) red += cleared.Pixel(px, py) == WRGB(255, 0, 0);
    EXPECT_EQ(red, 0);
}

// The Graph page's tool bar in a dump: the bar's rectangle and each of its
// buttons' captions with their flags and rectangles, from the first bar below
// the page's form.
struct DumpedButton {
    std::string Caption, Flags;
    std::array<int, 4> R;
};
struct DumpedBar {
    int X = 0, Y = 0, W = 0, H = 0;
    std::vector<DumpedButton> Buttons;
};
bool GraphPageBar(const std::string& dump, DumpedBar& bar)
{
    std::istringstream in(dump);
    bool inPage = false, inBar = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("Form FormGraph \"") != std::string::npos) inPage = true;
        if (!inPage) continue;
        const size_t space = line.rfind(' ');
        int x = 0, y = 0, w = 0, h = 0;
        const bool geometry = std::sscanf(line.c_str() + space + 1, "%d,%d,%d,%d", &x, &y, &w, &h) == 4;
        const std::string kind = line.substr(line.find_first_not_of(' '), line.find(' ', line.find_first_not_of(' ')) -
                                                                              line.find_first_not_of(' '));
        if (!inBar && kind == "ToolBar" && geometry) {
            bar.X = x, bar.Y = y, bar.W = w, bar.H = h;
            inBar = true;
        } else if (inBar && kind == "ToolButton" && geometry) {
            const size_t open = line.find('"'), close = line.find('"', open + 1);
            const size_t flags = line.find('[', close), end = line.find(']', flags);
            bar.Buttons.push_back({line.substr(open + 1, close - open - 1), line.substr(flags + 1, end - flags - 1),
                                   {x, y, w, h}});
        } else if (inBar && kind != "Separator") {
            return !bar.Buttons.empty();
        }
    }
    return inBar && !bar.Buttons.empty();
}

// At the terminal's default size the Graph page's tool bar has room for all
// its buttons, in the tab and floating: none goes into the bar's overflow,
// where a user would have to look for Enable and Disable Graph, and none is
// hidden. The pictures stay in the sandbox for review.
TEST_F(TermScript, GraphPagesButtonsStandInSightAtTheDefaultSize)
{
    WriteIni(1);
    ASSERT_EQ(Run("graph-default-size"), 0) << Log();
    for (const char* dump : {"docked.txt", "floating.txt"}) {
        SCOPED_TRACE(dump);
        DumpedBar bar;
        ASSERT_TRUE(GraphPageBar(ReadAll(Box / dump), bar)) << ReadAll(Box / dump);
        EXPECT_EQ(bar.Buttons.size(), 13u);
        EXPECT_EQ(bar.Buttons.back().Caption, "Disable Graph");
        for (const auto& [caption, flags, r] : bar.Buttons) {
            EXPECT_EQ(flags.find("hidden"), std::string::npos) << caption << " [" << flags << "]";
            EXPECT_GE(r[0], bar.X) << caption;
            EXPECT_LE(r[0] + r[2], bar.X + bar.W) << caption;
        }
    }
}

TEST_F(TermScript, GraphSetsWrittenToTheControllerAreReadOnConnect)
{
    struct Case {
        const char* what;
        const char* title;
        std::string xy, yt;
    } cases[] = {
        {"valid", "Remote XY",
         "[XYGRAPH]\r\nXYBufSize_0 = 50\r\n[XYGRAPH_0]\r\nTitle = \"Remote XY\"\r\nXData = \"p\"\r\nYData = \"q\"\r\n",
         "[YTGRAPH_1]\r\nYData = \"r\"\r\n"},
        {"zero", "Zero",
         "[XYGRAPH]\r\nXYBufSize_0 = 0\r\n[XYGRAPH_0]\r\nTitle = \"Zero\"\r\nXData = \"p\"\r\nYData = \"q\"\r\n"
         "XMin = 0\r\nXMax = 0\r\nXDiv = 0\r\nYMin = 0\r\nYMax = 0\r\nYDiv = 0\r\n",
         "[YTGRAPH]\r\nCycleTime = 0\r\nTimePerSep = 0\r\nTimePerPage = 0\r\nTimeTotal = 0\r\n[YTGRAPH_0]\r\nYData = \"r\"\r\nYMin = 0\r\nYMax = 0\r\n"},
        {"negative", "Negative",
         "[XYGRAPH]\r\nXYBufSize_0 = -100\r\n[XYGRAPH_0]\r\nTitle = \"Negative\"\r\nXData = \"p\"\r\nYData = \"q\"\r\n"
         "XMin = 5\r\nXMax = -5\r\nXDiv = -3\r\nYDiv = -1\r\n",
         "[YTGRAPH]\r\nCycleTime = -1\r\nTimePerSep = -1\r\nTimeTotal = -100\r\n[YTGRAPH_0]\r\nYData = \"r\"\r\nYDiv = -5\r\n"},
        {"huge", "Huge",
         "[XYGRAPH]\r\nXYBufSize_0 = 2000000000\r\n[XYGRAPH_0]\r\nTitle = \"Huge\"\r\nXData = \"p\"\r\nYData = \"q\"\r\n"
         "XMin = -1e308\r\nXMax = 1e308\r\nXDiv = 2000000000\r\nYMax = 1e300\r\n",
         "[YTGRAPH]\r\nCycleTime = 1e-300\r\nTimePerSep = 1e-300\r\nTimePerPage = 1e300\r\nTimeTotal = 1e300\r\n"
         "[YTGRAPH_0]\r\nYData = \"r\"\r\nYDiv = 99999999999\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(Box / "lines.txt", "1;2;3;\n1e300;-1e300;4;\n");
        Simulator sim({"--graph-lines", Box / "lines.txt", "--graph-ms", "5"});
        ASSERT_GT(sim.Port, 0);
        WriteAll(Box / "xygraph.ini", c.xy);
        WriteAll(Box / "ytgraph.ini", c.yt);
        const std::string at = "127.0.0.1:" + std::to_string(sim.Port);
        CmdOutput({"--network", at, "--write", Box / "xygraph.ini", "sys:xygraph.ini"});
        CmdOutput({"--network", at, "--write", Box / "ytgraph.ini", "sys:ytgraph.ini"});
        WriteIni(sim.Port);
        ASSERT_EQ(Run("graph-remote", {{"@TITLE@", c.title}}, 60), 0) << Log();
        int x = 0, y = 0, w = 0, h = 0;
        EXPECT_TRUE(DumpGeometry(ReadAll(Box / "remote.txt"), "frame_plot", x, y, w, h));
    }
    // No run held more than a few hundred megabytes at any time.
    rusage ru{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &ru), 0);
    EXPECT_LT(ru.ru_maxrss, 600L * 1024);   // kilobytes
}

// The lines of a dump from the y-t window's form on, as long as they are
// indented deeper than it: the window as the page shows it, indented from the
// form's own depth. The geometry and the focus are left out, as a float or a
// resize changes them.
std::vector<std::string> GraphWindowLines(const std::string& dump)
{
    std::vector<std::string> out;
    std::istringstream in(dump);
    size_t depth = std::string::npos;
    for (std::string line; std::getline(in, line);) {
        const size_t indent = line.find_first_not_of(' ');
        if (depth == std::string::npos) {
            if (line.find(" FormGraphWindow ") != std::string::npos) depth = indent;
            else continue;
        } else if (indent <= depth) {
            break;
        }
        if (line.compare(indent, 4, "row ") != 0) line.resize(line.rfind(' '));
        for (size_t at; (at = line.find(" focused")) != std::string::npos;) line.erase(at, 8);
        out.push_back(line.substr(depth));
    }
    return out;
}

// The position of each string command 11000 among all requests of the log.
std::vector<size_t> GraphRequestLines(const std::string& log)
{
    const std::string prefix = "20 \\370*\\000\\000";
    std::vector<size_t> out;
    std::istringstream in(log);
    size_t n = 0;
    for (std::string line; std::getline(in, line); ++n)
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(n);
    return out;
}

size_t CountLinesStarting(const std::string& log, const std::string& start)
{
    size_t n = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) n += line.compare(0, start.size(), start) == 0;
    return n;
}

const char* const RemoteYt = "[YTGRAPH]\r\nCycleTime = 0.1\r\n"
                             "[YTGRAPH_0]\r\nTitle = \"Remote A\"\r\nYData = \"A\"\r\nVisible = true\r\n"
                             "[YTGRAPH_1]\r\nTitle = \"Remote B\"\r\nYData = \"B\"\r\nVisible = true\r\n";
const char* const RemoteXy = "[XYGRAPH_0]\r\nTitle = \"Orbit\"\r\nXData = \"X\"\r\nYData = \"Y\"\r\nVisible = true\r\n";
const char* const LocalYt = "\n[YTGRAPH_0]\nTitle = \"Mine\"\nYData = \"L\"\nVisible = true\n";

// The page with the controller's set edited and not saved, a recording in the
// List view, floated, resized, docked and floated again: the same rows, set,
// edits and view each time; the output switched on again goes on through a
// dock and a float. No float or dock asks the controller anything, and the
// end sends one stop.
TEST_F(TermScript, GraphPageSurvivesFloatingAndDocking)
{
    WriteAll(Box / "lines.txt", "1;5;0.25;0.25;\n2;6;0.75;0.75;\n");
    Simulator sim({"--graph-lines", Box / "lines.txt", "--graph-ms", "20", "--log", Box / "requests.log",
                   "--put", std::string("sys:ytgraph.ini=") + RemoteYt, "--put",
                   std::string("sys:xygraph.ini=") + RemoteXy});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    WriteAll(Box / "v560term.ini", Ini() + LocalYt);
    ASSERT_EQ(Run("graph-float", {}, 120), 0) << Log();

    const std::vector<std::string> before = GraphWindowLines(ReadAll(Box / "docked-0.txt"));
    size_t rows = 0;
    for (const std::string& l : before) rows += l.find("  row ") != std::string::npos;
    ASSERT_GE(rows, 31u);
    for (const char* shown : {"TextBox textb_1 \"Remote A\"", "TextBox textb_2 \"Edited\"",
                              "Label label_CycleTime \"0.20s\"", "OptionButton optb_SRemote \"Remote\" [hidden checked]"}) {
        bool found = false;
        for (const std::string& l : before) found = found || l.find(shown) != std::string::npos;
        EXPECT_TRUE(found) << shown;
    }
    for (const char* step : {"floating-1", "floating-1-large", "docked-2", "docked-2-large", "floating-3"})
        EXPECT_EQ(GraphWindowLines(ReadAll(Box / (std::string(step) + ".txt"))), before) << step;

    // The controller's sets were read once, at the connect. The stop at the
    // connect and the stops of the two sets made active there; the curve edit
    // and Send Enable each send the stop and the request; Send Disable; Send
    // Enable again; one stop at the end.
    const std::string log = ReadAll(Box / "requests.log");
    EXPECT_EQ(CountLinesStarting(log, "18 sys:ytgraph.ini"), 1u) << log;
    EXPECT_EQ(CountLinesStarting(log, "18 sys:xygraph.ini"), 1u) << log;
    const std::vector<std::string> graph = GraphRequests(log);
    EXPECT_EQ(graph,
              (std::vector<std::string>{"", "", "", "", "A;B;X;Y;", "", "A;B;X;Y;", "", "", "A;B;X;Y;", ""}))
        << log;
    // Nothing at all between Send Disable and the next Send Enable (the
    // float, dock and float), nor between that request and the end's stop.
    const std::vector<size_t> at = GraphRequestLines(log);
    ASSERT_EQ(at.size(), 11u);
    EXPECT_EQ(at[8], at[7] + 1) << log;
    EXPECT_EQ(at[10], at[9] + 1) << log;
}

// A cut link leaves the recording with the local set active as it was: the
// list keeps its rows and the samples can still be saved. The cut comes from
// the menu, or the link drops by itself when the controller stops answering
// (Link Check's request gets no reply). A reconnect keeps the recording as
// it was though the controller goes on sending what it was asked for before
// the cut: the stop at connect, before the sets are read, silences it, and
// only the next Send Enable makes the recording grow.
TEST_F(TermScript, GraphRecordingOutlivesALinkCut)
{
    struct Case {
        const char* what;
        std::vector<std::string> knobs;
        const char* cut;
        const char* script = "graph-cut";
    } cases[] = {
        {"Link Cut", {}, "menu \"Connect/Link Cut\""},
        {"no reply", {"--fault", "41:drop"},
         "menu \"Connect/Link Check\"\nbox \"^No reply\" OK\nbox \"^Link is Down$\" OK"},
        {"Link Cut and a reconnect", {}, "menu \"Connect/Link Cut\"", "graph-reconnect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(Box / "lines.txt", "1;5;\n2;6;\n");
        const std::string log = Box / (std::string(c.script) + ".log");
        std::vector<std::string> knobs = {"--graph-lines", Box / "lines.txt", "--graph-ms", "20",
                                          "--no-file", "sys:ytgraph.ini", "--no-file", "sys:xygraph.ini",
                                          "--log", log};
        knobs.insert(knobs.end(), c.knobs.begin(), c.knobs.end());
        std::remove((Box / "saved.dat").c_str());
        std::remove(log.c_str());
        Simulator sim(knobs);
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        WriteAll(Box / "v560term.ini", Ini() + "\n[YTGRAPH_0]\nYData = \"L\"\nVisible = true\n"
                                               "[YTGRAPH_1]\nYData = \"M\"\nVisible = true\n");
        ASSERT_EQ(Run(c.script, {{"@CUT@", c.cut}, {"@GROWN@", "150"}}, 120), 0) << Log();

        auto rowsOf = [](const std::string& dump) {
            std::vector<std::string> rows;
            for (const std::string& l : GraphWindowLines(dump))
                if (l.find("  row ") != std::string::npos) rows.push_back(l);
            return rows;
        };
        const std::vector<std::string> rows = rowsOf(ReadAll(Box / "cut.txt"));
        std::string local;
        for (const std::string& l : GraphWindowLines(ReadAll(Box / "cut.txt")))
            if (l.find(" optb_SLocal ") != std::string::npos) local = l;
        ASSERT_GE(rows.size(), 31u);
        if (std::string(c.script) == "graph-reconnect") {
            // The rows at the cut, none more after the reconnect.
            EXPECT_EQ(rows, rowsOf(ReadAll(Box / "atcut.txt")));
            // Each connect stops the graph output before it reads a set.
            const std::string requests = ReadAll(log);
            std::vector<std::string> lines;
            std::istringstream in(requests);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            size_t connects = 0;
            for (size_t i = 0; i < lines.size(); ++i) {
                if (lines[i].compare(0, 3, "0c ") != 0) continue;
                ++connects;
                size_t read = i;
                while (read < lines.size() && lines[read].compare(0, 3, "18 ") != 0) ++read;
                ASSERT_LT(read, lines.size()) << requests;
                EXPECT_NE(std::find(lines.begin() + long(i), lines.begin() + long(read), "20 \\370*\\000\\000\\000"),
                          lines.begin() + long(read))
                    << "connect at request " << i << "\n" << requests;
            }
            EXPECT_EQ(connects, 2u) << requests;
        }
        EXPECT_NE(local.find("checked"), std::string::npos) << local;
        // The saved file holds each listed sample: "N,1,5,,,,," or "N,2,6,,,,,".
        std::istringstream saved(ReadAll(Box / "saved.dat"));
        size_t n = 0;
        for (std::string line; std::getline(saved, line); ++n) {
            const std::string start = std::to_string(n) + ",";
            EXPECT_EQ(line.compare(0, start.size(), start), 0) << line;
            const std::string rest = line.substr(std::min(start.size(), line.size()));
            EXPECT_TRUE(rest == "1,5,,,,,\r" || rest == "2,6,,,,,\r") << line;
        }
        EXPECT_EQ(n, rows.size());
    }
}

TEST_F(TermScript, CopyOpensWithTheLastChoice)
{
    Simulator sim({});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    EXPECT_EQ(Run("graph-copy"), 0) << Log();
}

// The window closed with the Graph page's output on while the controller is
// gone, killed or frozen: the close's graph stop finds no answer and shows no
// box (the window has gone), and the program ends within 10 s of the close,
// with 0. The console's simulator, ended once the controller is gone, gives
// the script its cue to close.
TEST_F(TermScript, TheCloseEndsWhenTheControllerIsGone)
{
    for (int sig : {SIGKILL, SIGSTOP}) {
        SCOPED_TRACE(strsignal(sig));
        std::remove((Box / "on.txt").c_str());
        Simulator controller({"--graph-ms", "50", "--no-file", "sys:xygraph.ini", "--no-file", "sys:ytgraph.ini"});
        Simulator console({"--console", "127.0.0.1:0"});
        ASSERT_GT(controller.Port, 0);
        ASSERT_GT(console.ConsolePort, 0);
        WriteIni(controller.Port);
        WriteAll(Box / "v560term.ini", Ini() + GraphSets + "\n[COMM]\nCommUseNet=1\nCommHost=\"127.0.0.1\"\nCommTCPPort=" +
                                           std::to_string(console.ConsolePort) + "\n");
        const Child term = Start("close-gone", {});
        // The output on, seen while the program still runs (not reaped yet).
        auto running = [&] {
            siginfo_t si{};
            return waitid(P_PID, id_t(term.Pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == 0;
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!std::ifstream(Box / "on.txt") && running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!std::ifstream(Box / "on.txt")) {
            const int rc = WaitExit(term.Pid, 0);
            FAIL() << "the output was not on (" << rc << ")\n" << Log();
        }
        controller.Signal(sig);
        console.Signal(SIGTERM);
        const auto closed = std::chrono::steady_clock::now();
        const int rc = WaitExit(term.Pid, 30);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
        if (sig == SIGSTOP) controller.Signal(SIGCONT);
        EXPECT_EQ(rc, 0) << Log();
        EXPECT_LT(took, 10.0);
    }
}

}  // namespace
