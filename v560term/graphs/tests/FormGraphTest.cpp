// The Graph page against the simulated controller: the graph request as the
// controller receives it, the tool bar's enabling by view and link, the
// export path remembered in the ini file, and the stop when the page goes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "simlink.h"
#include "v560term/base/pictures.h"
#include "v560term/graphs/FormGraph.h"
#include "v560term/main/FormTerm.h"
#include "wlib/bars.h"
#include "wlib/testing.h"

namespace {
struct GraphPage : SimLink {
    FormGraph* G = nullptr;

    void TearDown() override
    {
        Close();
        SimLink::TearDown();
    }
    void Open(const std::string& ini)
    {
        Close();
        WriteWholeFile(Tmp / "v560term.ini", ini);
        G = new FormGraph();
        ASSERT_TRUE(G->Create(nullptr));
        G->SetTempFolder(WString(Tmp.Path() + "/"));
        G->Show();
    }
    void Close()
    {
        if (!G) return;
        G->Destroy();
        delete G;
        G = nullptr;
    }
    // Closes the page and makes it anew from the state it hands over, on a
    // link that is up, as floating or docking does.
    void Remake()
    {
        std::unique_ptr<FormGraph::State> state = G->TakeState();
        Close();
        G = new FormGraph();
        ASSERT_TRUE(G->Create(nullptr));
        G->SetTempFolder(WString(Tmp.Path() + "/"));
        G->SetLinkState(true);
        G->SetState(std::move(*state));
    }
    // The texts of the string commands 11000 since the log was cleared.
    std::vector<std::string> GraphCommands()
    {
        std::vector<std::string> out;
        for (const auto& r : Core.Log()) {
            if (r.Code != 0x20 || r.Payload.size() < 5) continue;
            if (r.Payload[0] != 0xF8 || r.Payload[1] != 0x2A || r.Payload[2] || r.Payload[3]) continue;
            out.emplace_back(r.Payload.begin() + 4, r.Payload.end() - 1);
        }
        return out;
    }
    bool Enabled(int id) { return G->GetToolBar()->IsEnabled(id); }
};
}  // namespace

TEST_F(GraphPage, RequestOfTheDefinedCurvesAndDiagram)
{
    struct Case {
        const char* sets;
        const char* request;
    } cases[] = {
        {"[YTGRAPH_0]\nYData=\"A\"\n[YTGRAPH_2]\nYData=\"B\"\n[XYGRAPH_0]\nXData=\"X\"\nYData=\"Y\"\n", "A;B;X;Y;"},
        {"[YTGRAPH_1]\nYData=\"C\"\n[XYGRAPH_0]\nXData=\"X\"\n", "C;"},   // the diagram lacks its y item
        {"[XYGRAPH_0]\nXData=\"X\"\nYData=\"Y\"\n", "X;Y;"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        Open(c.sets);
        Core.ClearLog();
        EXPECT_EQ(G->SendEnable(), 0);   // link down: nothing sent
        EXPECT_EQ(G->SendDisable(), 0);
        EXPECT_TRUE(GraphCommands().empty());

        G->SetLinkState(true);
        G->AddDataLine("1;2;3;4;5;6;");
        const uint32_t ytSamples = G->GetGraphWindow()->GetModel().SampleCount;
        EXPECT_EQ(G->SendEnable(), 0);
        EXPECT_EQ(GraphCommands(), (std::vector<std::string>{"", c.request}));
        // The x-y recording is emptied, the y-t recording is not.
        EXPECT_EQ(G->GetPlotWindow()->GetBuffer(0)->GetCount(), 0u);
        EXPECT_EQ(G->GetGraphWindow()->GetModel().SampleCount, ytSamples);
        Core.ClearLog();
        EXPECT_EQ(G->SendDisable(), 0);
        EXPECT_EQ(GraphCommands(), std::vector<std::string>{""});
    }
    // The page going away stops the messages while the link is up.
    Core.ClearLog();
    Close();
    EXPECT_EQ(GraphCommands(), std::vector<std::string>{""});
}

// The controller's graph messages are recorded only while the page asked for
// them: from Send Enable until a stop or a cut. A controller still sending
// after a reconnect what it was asked for before the cut is stopped at the
// connect, and its messages count again from the next Send Enable on. The
// page shows which it is: its state text, and "Disable Graph" enabled only
// while the output is on (or unknown, after a refused stop), so that a
// recording kept over a reconnect does not pass for a live one.
TEST_F(GraphPage, MessagesAreRecordedOnlyWhileAskedForAndThePageSaysSo)
{
    Open("[YTGRAPH_0]\nYData=\"A\"\n");
    auto samples = [&] { return G->GetGraphWindow()->GetModel().SampleCount; };
    struct Step {
        const char* what;
        std::function<void()> act;
        bool recorded;
        std::vector<std::string> requests;
        const char* shown;   // the state text
        bool enable, disable;
    } steps[] = {
        {"not connected", [] {}, false, {}, "Graph output off", false, false},
        {"connected, nothing asked", [&] { G->SetLinkState(true); }, false, {}, "Graph output off", true, false},
        {"Send Enable", [&] { G->SendEnable(); }, true, {"", "A;"}, "Graph output on", true, true},
        {"Send Disable", [&] { G->SendDisable(); }, false, {""}, "Graph output off", true, false},
        {"Send Enable again", [&] { G->SendEnable(); }, true, {"", "A;"}, "Graph output on", true, true},
        {"cut", [&] { G->SetLinkState(false); }, false, {}, "Graph output off", false, false},
        {"reconnected", [&] {
             G->SetLinkState(true);
             EXPECT_EQ(G->StopAtConnect(), 0);
         }, false, {""}, "Graph output off", true, false},
        {"Send Enable after the reconnect", [&] { G->SendEnable(); }, true, {"", "A;"}, "Graph output on", true, true},
        {"a stop that fails", [&] {
             Core.SetFault(0x20, sim::Fault{sim::Fault::ErrorReply, 6, 1});
             wlib::testing::DialogScript script;
             script.ExpectBox("Error", "");
             EXPECT_NE(G->SendDisable(), 0);
         }, true, {""}, "Graph output on", true, true},
        {"the stop again", [&] { G->SendDisable(); }, false, {""}, "Graph output off", true, false},
        // The controller refuses the stop at a connect: it may still send
        // what it was asked for before, so the page cannot say the output is
        // off, and the user keeps Disable Graph to stop it.
        {"reconnected, the stop refused", [&] {
             G->SetLinkState(false);
             G->SetLinkState(true);
             Core.SetFault(0x20, sim::Fault{sim::Fault::ErrorReply, 6, 1});
             EXPECT_NE(G->StopAtConnect(), 0);
         }, false, {""}, "Graph output unknown", true, true},
        {"Disable Graph clicked", [&] { EXPECT_TRUE(G->GetToolBar()->Click(FormGraph::ItemDisable)); },
         false, {""}, "Graph output off", true, false},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        Core.ClearLog();
        st.act();
        EXPECT_EQ(GraphCommands(), st.requests);
        EXPECT_EQ(G->GetOutputLabel()->GetText().str(), st.shown);
        EXPECT_EQ(Enabled(FormGraph::ItemEnable), st.enable);
        EXPECT_EQ(Enabled(FormGraph::ItemDisable), st.disable);
        const uint32_t before = samples();
        G->OnGraphMessage("1;");
        EXPECT_EQ(samples(), before + (st.recorded ? 1u : 0u));
    }
}

// The state text has a line of its own below the windows, so that it costs
// the tool bar no width: at the sizes the terminal gives the page (in its
// tab at the main window's default size, and floating at its default size)
// every button of the bar stands in sight, Enable and Disable Graph, the
// buttons the text is about, included; the text is whole at every size.
// V560_UI_SNAPSHOTS=FOLDER keeps the pictures for review.
TEST_F(GraphPage, TheOutputStateCostsTheToolBarNoWidth)
{
    // The tool bar's pictures, as the program shows them.
    RegisterTerminalPictures();
    Open("[YTGRAPH_0]\nYData=\"A\"\n");
    G->SetLinkState(true);
    const WRect first = G->GetRectangle();
    const char* shots = std::getenv("V560_UI_SNAPSHOTS");
    const std::string folder = shots ? std::string(shots) : Tmp.Path();
    struct Size {
        const char* name;
        int w, h;
        bool wholeBar;   // every button in sight
    // The terminal at its default size (a main window of 400 x 515) gives
    // the page 392 x 409 in its tab, and 392 x 448 floating.
    } sizes[] = {{"tab", 392, 409, true}, {"floating", 392, 448, true}, {"large", 900, 600, true},
                 {"small", 250, 220, false}};
    for (const Size& z : sizes) {
        SCOPED_TRACE(z.name);
        for (bool on : {false, true}) {
            if (on) ASSERT_EQ(G->SendEnable(), 0);
            else ASSERT_EQ(G->SendDisable(), 0);
            G->Move(first.x, first.y, z.w, z.h);
            wlib::testing::Pump(30);
            const WRect c = G->GetClientRectangle();
            ASSERT_EQ(c.w, z.w);
            WToolBar* tb = G->GetToolBar();
            if (z.wholeBar) {
                for (int id = FormGraph::ItemCopy; id <= FormGraph::ItemDisable; ++id) {
                    if (id != 103 && id != 106 && id != 111 && id != 114) {
                        EXPECT_TRUE(tb->IsInSight(id)) << id;
                    }
                }
            }
            const int bar = tb->GetHeight();
            const WRect label = G->GetOutputLabel()->GetRectangle();
            const WRect graph = G->GetGraphWindow()->GetRectangle();
            EXPECT_EQ(graph.y, bar);
            EXPECT_GE(label.x, 0);
            EXPECT_GE(label.y, graph.y + graph.h);
            EXPECT_LE(label.y + label.h, c.h);
            EXPECT_GE(label.w, 150);
            EXPECT_GE(label.h, 14);
            EXPECT_TRUE(wlib::testing::Grab(*G).SavePng(
                WString(folder + "/graph_page_" + z.name + (on ? "_on" : "_off") + ".png")));
        }
    }
}

// The y-t window's panel below the graph (the timebase, the trigger and the
// settings groups, and the time of the view's edge) stands whole in the
// window at the sizes the terminal gives the page and larger or smaller:
// Trigger's Edit and the Local and Remote choice within reach, no control
// over another. At a narrow width the groups take a second row.
// V560_UI_SNAPSHOTS=FOLDER keeps the pictures for review.
TEST_F(GraphPage, TheGraphWindowsPanelStandsWholeAtEverySize)
{
    RegisterTerminalPictures();
    Open("[YTGRAPH_0]\nYData=\"A\"\n");
    G->SetLinkState(true);
    const WRect first = G->GetRectangle();
    const char* shots = std::getenv("V560_UI_SNAPSHOTS");
    const std::string folder = shots ? std::string(shots) : Tmp.Path();
    FormGraphWindow* w = G->GetGraphWindow();
    const char* groups[] = {"groupb_Timebase", "groupb_Trigger", "groupb_Settings"};
    // Each group's controls.
    const std::vector<std::vector<const char*>> inside = {
        {"label_CycleTimeHeader", "label_TimeSepHeader", "label_TimePageHeader", "label_CycleTime", "label_TimeSep",
         "label_TimePage", "cb_EditTimebase"},
        {"label_TrigChannelHeader", "label_TrigChannel", "label_TrigStateHeader", "label_TrigState", "cb_TrigReset",
         "cb_TrigStop", "cb_TrigStart", "cb_TrigEdit"},
        {"optb_SLocal", "optb_SRemote"}};
    auto rect = [&](const char* name) {
        WWindow* c = w->FindControl(name);
        EXPECT_NE(c, nullptr) << name;
        return c ? c->GetRectangle() : WRect{};
    };
    auto meets = [](const WRect& a, const WRect& b) {
        return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    };
    auto within = [](const WRect& in, const WRect& out) {
        return in.x >= out.x && in.y >= out.y && in.x + in.w <= out.x + out.w && in.y + in.h <= out.y + out.h;
    };
    // The tab at the main window's default size, floating at its default
    // size, the layout table's narrowest main window, larger and smaller.
    struct Size {
        const char* name;
        int w, h;
    } sizes[] = {{"tab", 392, 409}, {"floating", 392, 448}, {"640", 632, 380}, {"large", 900, 600}, {"small", 300, 300},
                 {"low", 392, 200}};
    for (bool horizontal : {true, false}) {
        if (horizontal) G->ViewGraph();
        else G->ViewGraphVertical();
        for (const Size& z : sizes) {
            SCOPED_TRACE(std::string(z.name) + (horizontal ? " horizontal" : " vertical"));
            G->Move(first.x, first.y, z.w, z.h);
            wlib::testing::Pump(30);
            const WRect c = w->GetClientRectangle();
            // Too low for the panel, the window cuts it at its bottom edge.
            const bool low = std::string(z.name) == "low";
            const WRect all{0, 0, c.w, low ? 10000 : c.h};
            std::vector<WRect> boxes;
            for (size_t g = 0; g < 3; ++g) {
                const WRect box = rect(groups[g]);
                EXPECT_TRUE(within(box, all)) << groups[g];
                for (const WRect& other : boxes) EXPECT_FALSE(meets(box, other)) << groups[g];
                boxes.push_back(box);
                for (const char* name : inside[g]) EXPECT_TRUE(within(rect(name), box)) << name;
            }
            const WRect time = rect("label_TimeStart");
            EXPECT_TRUE(within(time, all));
            for (size_t g = 0; g < 3; ++g) EXPECT_FALSE(meets(time, boxes[g])) << groups[g];
            // The curves' row, the graph and its scroll bar end above the
            // panel; the graph keeps most of the height but at the smallest
            // sizes.
            const WRect graph = rect("frame_graph");
            EXPECT_GE(graph.h, low || std::string(z.name) == "small" ? 0 : 100);
            std::vector<std::pair<const char*, WRect>> above = {{"time bar", w->GetTimeBar()->GetRectangle()}};
            for (const char* n : {"frame_graph", "frame_ruler", "checkbox_1", "textb_1", "checkbox_6", "textb_6"})
                above.push_back({n, rect(n)});
            for (const auto& [n, a] : above) {
                if (a.h <= 0) continue;
                for (size_t g = 0; g < 3; ++g) EXPECT_FALSE(meets(a, boxes[g])) << n << " " << groups[g];
                EXPECT_FALSE(meets(a, time)) << n;
            }
            EXPECT_TRUE(wlib::testing::Grab(*G).SavePng(WString(folder + "/graph_panel_" + z.name +
                                                                  (horizontal ? "_h" : "_v") + ".png")));
        }
    }
}

TEST_F(GraphPage, ToolBarFollowsTheViewAndTheLink)
{
    Open("");
    using G_ = FormGraph;
    struct Row {
        int id;
        bool ytShown, xyShown;
    } views[] = {{G_::ItemYtSettings, true, false}, {G_::ItemViewData, true, false}, {G_::ItemXYSettings, false, true},
                 {G_::ItemCopy, true, true},        {G_::ItemViewPlot, true, true},  {G_::ItemViewGraph, true, true}};
    for (bool xy : {false, true, false}) {
        if (xy) G->ViewPlot();
        else G->ViewGraph();
        EXPECT_EQ(G->GetDisplay(), xy ? 1 : 0);
        EXPECT_EQ(G->GetGraphWindow()->GetVisible(), !xy);
        EXPECT_EQ(G->GetPlotWindow()->GetVisible(), xy);
        for (const auto& r : views) EXPECT_EQ(Enabled(r.id), xy ? r.xyShown : r.ytShown) << r.id << " " << xy;
    }
    for (int id : {G_::ItemSaveSettings, G_::ItemLoadSettings, G_::ItemEnable, G_::ItemDisable})
        EXPECT_FALSE(Enabled(id)) << id;

    // Connected to an interface-10 controller; nothing read yet: no Load;
    // the output is not on: no Disable.
    G->SetLinkState(true);
    for (int id : {G_::ItemSaveSettings, G_::ItemEnable}) EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_FALSE(Enabled(G_::ItemDisable));
    EXPECT_FALSE(Enabled(G_::ItemLoadSettings));
    // Only the x-y set on the controller: Load follows the shown window.
    ASSERT_EQ(LinkDeleteFile(Host, "sys:ytgraph.ini", ShowProgress), 0);
    G->ReadRemoteSets();
    EXPECT_FALSE(Enabled(G_::ItemLoadSettings));   // the y-t window is shown
    G->ViewPlot();
    EXPECT_TRUE(Enabled(G_::ItemLoadSettings));
    G->SetLinkState(false);
    for (int id : {G_::ItemSaveSettings, G_::ItemLoadSettings, G_::ItemEnable, G_::ItemDisable})
        EXPECT_FALSE(Enabled(id)) << id;
}

TEST_F(GraphPage, RequestFollowsAFailedStop)
{
    Open("[XYGRAPH_0]\nXData=\"X\"\nYData=\"Y\"\n");
    G->SetLinkState(true);
    Core.SetFault(0x20, sim::Fault{sim::Fault::ErrorReply, 6, 1});
    wlib::testing::DialogScript script;
    script.ExpectBox("Error", "");   // the stop's failure, shown by the link layer
    Core.ClearLog();
    EXPECT_EQ(G->SendEnable(), 0);   // the request's result
    EXPECT_EQ(GraphCommands(), (std::vector<std::string>{"", "X;Y;"}));
    Core.SetFault(0x20, sim::Fault{sim::Fault::ErrorReply, 6, 1});
    script.ExpectBox("Error", "");
    EXPECT_NE(G->SendDisable(), 0);
}

TEST_F(GraphPage, FailedReadCutsTheLinkOnceAndTheOtherSetIsNotRead)
{
    Open("");
    G->SetLinkState(true);
    Core.SetFault(0x18, sim::Fault{sim::Fault::ErrorReply, 6, 1});
    wlib::testing::DialogScript script;
    script.ExpectBox("Error", "");   // one box: the x-y read's failure
    Core.ClearLog();
    G->ReadRemoteSets();
    int reads = 0;
    for (const auto& r : Core.Log()) reads += r.Code == 0x18;
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(G->GetLinkState());
    EXPECT_TRUE(G->GetPlotWindow()->IsLocalActive());
    EXPECT_TRUE(G->GetGraphWindow()->IsLocalActive());
    EXPECT_FALSE(G->GetToolBar()->IsEnabled(FormGraph::ItemEnable));
}

TEST_F(GraphPage, ExportPathIsRememberedWithItsFolder)
{
    const std::string start = GetStartFolderPath().str();
    ASSERT_EQ(start.back(), '/');
    struct Case {
        std::string stored;
        std::string path;
    } cases[] = {
        {"", start},
        {"[GRAPH]\nLastSavePath=\"" + Tmp.Path() + "/old.dat\"\n", Tmp.Path() + "/old.dat"},
        {"[GRAPH]\nLastSavePath=\"" + Tmp.Path() + "/gone/old.dat\"\n", start},
        {"[GRAPH]\nLastSavePath=" + Tmp.Path() + "/old.dat\n", start},   // without quotes: ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Open(c.stored);
        EXPECT_EQ(G->GetLastSavePath(), c.path);
    }

    // Save data: the dialog opens in the folder of the last path; the chosen
    // file is remembered and written by the shown window.
    Open("[XYGRAPH_0]\nXData=\"X\"\nYData=\"Y\"\n");
    G->ViewPlot();
    G->AddDataLine("1.5;2.5;");
    wlib::testing::DialogScript script;
    const std::string out = Tmp / "pairs.dat";
    script.ExpectFile().Answer(WString(out)).Inspect([&](const wlib::FileRequest& r) {
        EXPECT_TRUE(r.Save);
        EXPECT_EQ(r.InitialPath, start + "*.dat");
        ASSERT_EQ(r.Filters.size(), 2u);
        EXPECT_EQ(r.Filters[0].Text, "Data File (*.dat)");
        EXPECT_EQ(r.Filters[0].Pattern, "*.dat");
        EXPECT_EQ(r.Filters[1].Text, "All Files (*.*)");
        EXPECT_EQ(r.Filters[1].Pattern, "*.*");
    });
    G->SaveData();
    EXPECT_EQ(ReadWholeFile(out), "0,1.5,2.5,\r\n");
    EXPECT_EQ(G->GetLastSavePath(), out);
    EXPECT_NE(ReadWholeFile(Tmp / "v560term.ini").find("LastSavePath = \"" + out + "\""), std::string::npos);
    script.ExpectFile().Cancel();
    G->SaveData();   // cancelled: nothing changes
    EXPECT_EQ(G->GetLastSavePath(), out);
}

// Floating or docking makes a new page: it takes over both windows' sets and
// recordings, the view and the output that is on, and neither the page that
// goes nor the new one asks the controller anything.
TEST_F(GraphPage, NewPageTakesTheWorkOverWithoutARequest)
{
    Open("[YTGRAPH_0]\nYData=\"A\"\n[XYGRAPH_0]\nXData=\"X\"\nYData=\"Y\"\n");
    const std::string yt = "[YTGRAPH_0]\r\nYData = \"R\"\r\n";
    const std::string xy = "[XYGRAPH_0]\r\nXData = \"P\"\r\nYData = \"Q\"\r\n";
    Core.PutFile("sys:ytgraph.ini", sim::Bytes(yt.begin(), yt.end()));
    Core.PutFile("sys:xygraph.ini", sim::Bytes(xy.begin(), xy.end()));
    G->SetLinkState(true);
    G->ReadRemoteSets();
    ASSERT_TRUE(G->GetPlotWindow()->IsRemoteValid());
    G->GetPlotWindow()->GetActiveData()->XYBufSize[0] = 50;   // edited, not saved
    G->GetPlotWindow()->ApplySettings(false);
    EXPECT_FALSE(G->IsSending());
    ASSERT_EQ(G->SendEnable(), 0);
    EXPECT_TRUE(G->IsSending());
    for (int i = 0; i < 12; ++i) G->AddDataLine(WString::Sprintf("%d;%d;%d;", i, i, i));
    G->ViewPlot();
    ASSERT_EQ(G->GetGraphWindow()->GetModel().SampleCount, 12u);
    ASSERT_EQ(G->GetPlotWindow()->GetBuffer(0)->GetCount(), 12u);

    Core.ClearLog();
    ASSERT_NO_FATAL_FAILURE(Remake());
    G->Show();
    EXPECT_TRUE(Core.Log().empty());

    EXPECT_EQ(G->GetDisplay(), 1);
    EXPECT_EQ(G->GetView(), int(FormGraph::ItemViewPlot));
    EXPECT_TRUE(G->GetToolBar()->IsPushed(FormGraph::ItemViewPlot));
    EXPECT_TRUE(G->GetToolBar()->IsEnabled(FormGraph::ItemLoadSettings));
    EXPECT_TRUE(G->IsSending());
    EXPECT_FALSE(G->GetPlotWindow()->IsLocalActive());
    EXPECT_FALSE(G->GetGraphWindow()->IsLocalActive());
    EXPECT_EQ(G->GetPlotWindow()->GetActiveData()->XYBufSize[0], 50);
    EXPECT_EQ(G->GetPlotWindow()->GetBuffer(0)->GetSize(), 50u);
    EXPECT_EQ(G->GetPlotWindow()->GetBuffer(0)->GetCount(), 12u);
    EXPECT_EQ(G->GetPlotWindow()->GetLinesReceived(), 12u);
    EXPECT_EQ(G->GetGraphWindow()->GetModel().SampleCount, 12u);
    // The next line goes on from there.
    G->AddDataLine("12;12;12;");
    EXPECT_EQ(G->GetPlotWindow()->GetBuffer(0)->GetCount(), 13u);
    // A stop the user asks for ends the output.
    EXPECT_EQ(G->SendDisable(), 0);
    EXPECT_FALSE(G->IsSending());

    // The page that takes over stops the output at its own end.
    Core.ClearLog();
    Close();
    EXPECT_EQ(GraphCommands(), std::vector<std::string>{""});
}

// A page made anew while the controller's output is unknown (it refused the
// stop at the connect) says so too, with Disable Graph at hand.
TEST_F(GraphPage, NewPageKeepsAnUnknownOutputState)
{
    Open("[YTGRAPH_0]\nYData=\"A\"\n");
    G->SetLinkState(true);
    Core.SetFault(0x20, sim::Fault{sim::Fault::ErrorReply, 6, 1});
    EXPECT_NE(G->StopAtConnect(), 0);
    ASSERT_TRUE(G->IsOutputUnknown());
    Core.ClearLog();
    ASSERT_NO_FATAL_FAILURE(Remake());
    EXPECT_TRUE(Core.Log().empty());
    EXPECT_EQ(G->GetOutputLabel()->GetText().str(), "Graph output unknown");
    EXPECT_TRUE(Enabled(FormGraph::ItemDisable));
    G->OnGraphMessage("1;");
    EXPECT_EQ(G->GetGraphWindow()->GetModel().SampleCount, 0u);
}
