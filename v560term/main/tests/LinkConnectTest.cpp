// The link as the connect leaves it when the controller's interface version
// is not the loaded libraries' one: the reload's reconnect makes the same
// link at the same speed, the connect's reads run once, a failure among
// them is told once and cuts a lost link, a close asked for while a
// notice's read waits ends without a box, and a missing library folder is
// named.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "loopbackcontroller.h"
#include "mainformfixture.h"
#include "v560term/commterm/TabComm.h"
#include "v560term/graphs/FormGraph.h"
#include "v560term/graphs/FormGraphWindow.h"
#include "v560term/graphs/FormPlotWindow.h"
#include "v560term/main/FormLaunch.h"
#include "sim/Server.h"
#include "sim/simcore.h"
#include "v560term/link/MainFormServices.h"
#include "v560term/link/commthread.h"
#include "v560term/link/watch.h"
#include "wlib/window.h"

namespace {

using wlib::testing::DialogScript;
using wlib::testing::Pump;

// The serial port COM1 of the default settings is this path while it lives.
struct Com1 {
    explicit Com1(const std::string& path) { setenv("V560_COM1", path.c_str(), 1); }
    ~Com1() { unsetenv("V560_COM1"); }
};

std::string NetIni(uint16_t port)
{
    return "[LINK]\nLinkUseNet=1\nLinkHost=\"127.0.0.1\"\nLinkTCPPort=" + std::to_string(port) +
           "\n\n[MISC]\nDefaultTalixVer=7\n";
}

// The controller's sets files the requests read ("18 sys:ytgraph.ini"), and
// the codes of the requests.
std::vector<std::string> Reads(const std::vector<sim::LoggedRequest>& log)
{
    std::vector<std::string> out;
    for (const auto& q : log)
        if (q.Code == 0x18) out.emplace_back(reinterpret_cast<const char*>(q.Payload.data()),
                                             strnlen(reinterpret_cast<const char*>(q.Payload.data()), q.Payload.size()));
    std::sort(out.begin(), out.end());
    return out;
}
size_t Count(const std::vector<sim::LoggedRequest>& log, uint8_t code)
{
    return size_t(std::count_if(log.begin(), log.end(), [code](const sim::LoggedRequest& q) { return q.Code == code; }));
}

class LinkConnect : public MainFormFixture {
protected:
    void TearDown() override
    {
        if (Form && Form->IsCreated() && Form->IsLinkConnected()) Form->LinkCut();
        MainFormFixture::TearDown();
    }
    void Close()
    {
        if (!Form) return;
        if (Form->IsCreated()) Form->Close();
        Pump(50);
        Form.reset();
    }
    bool ShownConnected() { return Form->IsLinkConnected() && Form->GetLinkStatusBox()->GetConnected(); }
};

// Link AutoBaud on the default settings (38400, the libraries of TALIX 6)
// finds a controller of another interface version at its own rate: the
// reload that follows it reconnects at the rate found, the controller's
// check passes on the new link, and a command works on it. A settings
// change that leaves the link's port and rate as they were reconnects at
// that rate too, and so does a command's check that finds the controller
// of yet another version (a new operating system, a swapped controller).
TEST_F(LinkConnect, AutoBaudKeepsTheRateItFoundThroughAReload)
{
    const struct {
        uint32_t Version, Baud;
    } rows[] = {{10, 115200}, {10, 57600}, {3, 115200}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.Version) + " at " + std::to_string(r.Baud));
        LoopbackController peer;
        ASSERT_NE(peer.Port, 0);
        const std::string line = peer.Srv.StartPty();
        ASSERT_FALSE(line.empty());
        Com1 com1(line);
        peer.Core.SetInterfaceVersion(r.Version);
        peer.Core.SetBaud(r.Baud);
        ASSERT_NO_FATAL_FAILURE(Open(""));
        ASSERT_EQ(ModMgr::GetIFVersion(), 9u);
        const std::string shown = "COM1 / " + std::to_string(r.Baud) + " baud";
        auto checkLink = [&] {
            DialogScript script;
            script.ExpectBox("Check Link", "Link is Up");
            Form->RunMenuCommand(CmdLinkCheck);
        };
        {
            DialogScript script;
            Form->RunMenuCommand(CmdLinkAutoBaud);
        }
        ASSERT_TRUE(ShownConnected());
        EXPECT_EQ(ModMgr::GetIFVersion(), r.Version);
        EXPECT_EQ(Form->GetLinkStatusLabel()->GetText().str(), shown);
        checkLink();
        // Another link setting changed: the same link again.
        {
            DialogScript script;
            Form->LinkReconnect();
        }
        ASSERT_TRUE(ShownConnected());
        EXPECT_EQ(Form->GetLinkStatusLabel()->GetText().str(), shown);
        checkLink();
        // The controller now reports interface 9: the next command's check
        // reloads and reconnects.
        peer.Core.SetInterfaceVersion(9);
        {
            DialogScript script;
            EXPECT_TRUE(Form->ControllerIFVersionOK(0, 0));
        }
        ASSERT_TRUE(ShownConnected());
        EXPECT_EQ(ModMgr::GetIFVersion(), 9u);
        EXPECT_EQ(Form->GetLinkStatusLabel()->GetText().str(), shown);
        checkLink();
        Form->LinkCut();
        Close();
    }
}

// A connect that changes the interface version reads the controller's
// sets and stops its graph output once, as a connect on libraries of the
// controller's version does; the libraries are those of the version the
// controller on the link that stays reports, also when the controller there
// was replaced by one of another version between the first read of its
// version and the reconnect.
TEST_F(LinkConnect, AReloadingConnectReadsOnceOnTheVersionOfTheLinkThatStays)
{
    const struct {
        const char* What;
        uint32_t First, Then;   // the version the controller reports first, then after the reconnect
    } rows[] = {
        {"interface 6", 6, 6},
        {"interface 3", 3, 3},
        {"replaced by interface 6 after reporting 9", 9, 6},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        LoopbackController peer;
        ASSERT_NE(peer.Port, 0);
        peer.Core.SetInterfaceVersion(r.Then);
        // The reads of a connect to this controller on its own libraries
        // (those the first connect loaded).
        ASSERT_NO_FATAL_FAILURE(Open(NetIni(peer.Port)));
        {
            DialogScript script;
            ASSERT_TRUE(Form->LinkConnect());
            ASSERT_EQ(ModMgr::GetIFVersion(), r.Then);
            Form->LinkCut();
            peer.Core.ClearLog();
            ASSERT_TRUE(Form->LinkConnect());
            Form->LinkCut();
        }
        const std::vector<sim::LoggedRequest> own = peer.Core.Log();
        // The same connect from the libraries of interface 10.
        Form->SetIFVersion(10);
        ASSERT_EQ(ModMgr::GetIFVersion(), 10u);
        peer.Core.ClearLog();
        peer.Core.SetInterfaceVersion(r.First);
        bool replaced = r.First == r.Then;
        if (!replaced) {
            // The first version answer waits until the controller has become the other one.
            peer.Core.SetFault(0x0C, sim::Fault{sim::Fault::Hold, 5000, 1});
        }
        WTimer swap;
        swap.TimerEvent.Bind(
            [&](WObject*, WEventData*) {
                if (!replaced && Count(peer.Core.Log(), 0x0C) > 0) {
                    peer.Core.SetInterfaceVersion(r.Then);
                    peer.Core.ReleaseHeld();
                    replaced = true;
                }
                return false;
            },
            &swap);
        swap.Start(5, true);
        {
            DialogScript script;
            EXPECT_TRUE(Form->LinkConnect());
        }
        swap.Stop();
        ASSERT_TRUE(replaced);
        EXPECT_TRUE(ShownConnected());
        EXPECT_EQ(ModMgr::GetIFVersion(), r.Then);
        Form->LinkCut();
        const std::vector<sim::LoggedRequest> log = peer.Core.Log();
        EXPECT_EQ(Reads(log), Reads(own));
        EXPECT_EQ(Count(log, 0x20), Count(own, 0x20));
        EXPECT_EQ(Count(log, 0x09), Count(own, 0x09));
        Close();
    }
}

// The controller closes the connection amid the connect's reads (its graph
// stops, its sets): the first failure is told in one box, the link is cut
// and shown so, and nothing more is read through it.
TEST_F(LinkConnect, ALinkLostAmidTheConnectsReadsIsCutAndToldOnce)
{
    for (uint32_t version : {3u, 6u, 10u}) {
        LoopbackController peer;
        ASSERT_NE(peer.Port, 0);
        peer.Core.SetInterfaceVersion(version);
        // Where the reads start and how many there are, from a connect that
        // goes through.
        ASSERT_NO_FATAL_FAILURE(Open(NetIni(peer.Port)));
        {
            DialogScript script;
            ASSERT_TRUE(Form->LinkConnect());
            Form->LinkCut();
        }
        std::vector<sim::LoggedRequest> whole = peer.Core.Log();
        const auto first = std::find_if(whole.begin(), whole.end(), [](const sim::LoggedRequest& q) { return q.Code == 0x20; });
        ASSERT_NE(first, whole.end());
        const size_t start = size_t(first - whole.begin()) + 1;
        // The close at the first read and at the last; amid the sets where
        // there are any.
        std::vector<size_t> points = {start, whole.size()};
        if (version >= 6) points = {(start + whole.size()) / 2};
        for (size_t at : points) {
            SCOPED_TRACE(std::to_string(version) + ": closed at request " + std::to_string(at));
            // The connect made from the same libraries as the one above.
            Form->SetIFVersion(10);
            peer.Core.ClearLog();
            peer.Core.CloseAfterRequests(int(at));
            {
                DialogScript script;
                script.ExpectBox("Error", "");
                EXPECT_FALSE(Form->LinkConnect());
            }
            EXPECT_FALSE(Form->IsLinkConnected());
            EXPECT_FALSE(Form->GetLinkStatusBox()->GetConnected());
            EXPECT_LE(peer.Core.LogSize(), at);
            peer.Core.CloseAfterRequests(0);
        }
        Close();
    }
}

// The window closed while a controller's run-time error notice is read from
// a controller that does not answer (it drops the read, or is gone): the
// read's failure is told in the logs, not in a box, and the window is gone
// within 10 s of the close.
TEST_F(LinkConnect, ACloseAskedWhileANoticeIsReadEndsWithoutABox)
{
    const struct {
        const char* What;
        uint8_t Code;     // the request the close is asked during
        bool Gone;        // the controller goes while that request waits
    } rows[] = {
        {"the system information dropped", 0x09, false},
        {"the controller gone during the version read", 0x0C, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        auto peer = std::make_unique<LoopbackController>();
        ASSERT_NE(peer->Port, 0);
        peer->Core.SetInterfaceVersion(10);
        peer->Core.SetTLXError(5, {0x100});
        ASSERT_NO_FATAL_FAILURE(Open(NetIni(peer->Port)));
        {
            DialogScript script;
            ASSERT_TRUE(Form->LinkConnect());
        }
        peer->Core.ClearLog();
        peer->Core.SetFault(r.Code, sim::Fault{sim::Fault::Drop});
        DialogScript script;
        bool asked = false;
        std::chrono::steady_clock::time_point askedAt;
        WTimer closer;
        closer.TimerEvent.Bind(
            [&](WObject*, WEventData*) {
                if (asked || Count(peer->Core.Log(), r.Code) == 0) return false;
                asked = true;
                askedAt = std::chrono::steady_clock::now();
                Form->Close();
                EXPECT_TRUE(Form->IsCloseHeld());
                if (r.Gone) peer->Srv.Stop();
                return false;
            },
            &closer);
        closer.Start(5, true);
        ::testing::internal::CaptureStderr();
        peer->Core.PushMessage(11, "5");
        // Only a hang runs into this bound; the close's own bound is below.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (TheFormTerm && std::chrono::steady_clock::now() < end) Pump(10);
        const auto gone = std::chrono::steady_clock::now();
        const std::string told = ::testing::internal::GetCapturedStderr();
        closer.Stop();
        ASSERT_TRUE(asked);
        EXPECT_EQ(TheFormTerm, nullptr) << "the window did not close";
        EXPECT_LT(gone - askedAt, std::chrono::seconds(10)) << "the close took longer than 10 s\n" << told;
        EXPECT_NE(told.find("v560term: "), std::string::npos) << told;
        Pump(50);
        Form.reset();
        peer.reset();
    }
}

// One serial line that the user moves from controller to controller: an
// interface-3 controller first, whose own commands stop its program first,
// then one of interface 10 whose program runs. Neither Link AutoBaud nor a
// Link Connect at a fixed rate sends the second one a stop: its program
// goes on running.
TEST_F(LinkConnect, TheNextControllerOnASerialLineIsNotStopped)
{
    const struct {
        const char* What;
        int Command;
    } rows[] = {{"Link AutoBaud", CmdLinkAutoBaud}, {"Link Connect at 38400", CmdLinkConnect}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        LoopbackController older, next;
        older.Core.SetInterfaceVersion(3);
        next.Core.SetInterfaceVersion(10);
        next.Core.SetRunning(true);
        const std::string lineA = older.Srv.StartPty(), lineB = next.Srv.StartPty();
        ASSERT_FALSE(lineA.empty());
        ASSERT_FALSE(lineB.empty());
        Com1 com1(lineA);
        ASSERT_NO_FATAL_FAILURE(Open(""));
        {
            DialogScript script;
            Form->RunMenuCommand(r.Command);
        }
        ASSERT_TRUE(ShownConnected());
        ASSERT_EQ(ModMgr::GetIFVersion(), 3u);
        // This controller is below interface 6: a command it refuses while
        // its program runs stops the program once the user says so.
        older.Core.SetRunning(true);
        older.Core.SetFault(0x06, sim::Fault{sim::Fault::ErrorReply, 1, 1});
        older.Core.ClearLog();
        {
            DialogScript script;
            script.ExpectBox("Set Time", "carries out Set Time only while its program is stopped").Answer(WIDYES);
            ASSERT_EQ(LinkSetTime(Form.get(), 0), 0);
        }
        const std::vector<sim::LoggedRequest> own = older.Core.Log();
        ASSERT_EQ(own.size(), 3u);
        EXPECT_EQ(own[0].Code, 0x06);
        EXPECT_EQ(own[1].Code, 0x00);
        EXPECT_EQ(own[2].Code, 0x06);
        EXPECT_FALSE(older.Core.IsRunning());
        // The cable goes to the next controller: Link AutoBaud runs while
        // the old link is still up, a Link Connect after the cut.
        if (r.Command == CmdLinkConnect) Form->LinkCut();
        setenv("V560_COM1", lineB.c_str(), 1);
        {
            DialogScript script;
            Form->RunMenuCommand(r.Command);
        }
        ASSERT_TRUE(ShownConnected());
        EXPECT_EQ(ModMgr::GetIFVersion(), 10u);
        EXPECT_EQ(Count(next.Core.Log(), 0x00), 0u);
        EXPECT_TRUE(next.Core.IsRunning());
        Form->LinkCut();
        Close();
    }
}

// An older controller that answers its interface version only with its
// program stopped: the connect asks before it stops the program. Kept
// running, the link is let go with nothing more sent; stopped, the version
// is read and the terminal follows the controller.
TEST_F(LinkConnect, AnOlderControllerIsStoppedForItsVersionOnlyWhenTheUserSaysSo)
{
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "kept running");
        LoopbackController peer;
        peer.Core.SetInterfaceVersion(3);
        peer.Core.SetRunning(true);
        // "Illegal command if IP running" to every version request while the
        // program runs (a fence of that code on a line opened again too).
        peer.Core.SetFault(0x0C, sim::Fault{sim::Fault::ErrorReply, 1, -1});
        const std::string line = peer.Srv.StartPty();
        ASSERT_FALSE(line.empty());
        Com1 com1(line);
        ASSERT_NO_FATAL_FAILURE(Open(""));
        size_t asked = 0;  // requests seen when the box came
        {
            DialogScript script;
            script.ExpectBox("Connect", "only while its program is stopped").Answer(stop ? WIDYES : WIDNO)
                .Inspect([&](const wlib::BoxRequest& b) {
                    EXPECT_NE(b.Text.Position("COM1"), -1) << b.Text.str();
                    asked = peer.Core.Log().size();
                    // Once stopped, the controller tells its version.
                    peer.Core.SetFault(0x0C, sim::Fault{});
                });
            Form->RunMenuCommand(CmdLinkConnect);
        }
        const std::vector<sim::LoggedRequest> log = peer.Core.Log();
        ASSERT_GT(asked, 0u);
        EXPECT_EQ(Count({log.begin(), log.begin() + asked}, 0x00), 0u) << "stopped before the user was asked";
        EXPECT_GT(Count({log.begin(), log.begin() + asked}, 0x0C), 0u);
        if (!stop) {
            EXPECT_FALSE(Form->IsLinkConnected());
            EXPECT_FALSE(Form->GetLinkStatusBox()->GetConnected());
            EXPECT_EQ(Count(log, 0x00), 0u);
            EXPECT_TRUE(peer.Core.IsRunning());
            EXPECT_EQ(ModMgr::GetIFVersion(), 9u);
        } else {
            EXPECT_TRUE(ShownConnected());
            EXPECT_EQ(ModMgr::GetIFVersion(), 3u);
            EXPECT_FALSE(peer.Core.IsRunning());
            // After the answer: the stop, then the version read (however
            // many read-only requests the link puts between).
            auto stopAt = std::find_if(log.begin() + asked, log.end(), [](const auto& q) { return q.Code == 0x00; });
            ASSERT_NE(stopAt, log.end());
            EXPECT_NE(std::find_if(stopAt, log.end(), [](const auto& q) { return q.Code == 0x0C; }), log.end());
            Form->LinkCut();
        }
        Close();
    }
}

// Link Connect with the rate on "Auto" is checked as every connect is: the
// rate found makes the link, and the libraries, the launch pad's TALIX
// version and the loaded-library list follow the controller.
TEST_F(LinkConnect, AConnectAtTheAutomaticRateFollowsTheController)
{
    const struct {
        uint32_t Version;
        bool NG;
        const char* Folder;   // of the link's library
        const char* Talix;    // the launch pad's version
    } rows[] = {{3, false, "/lib3/", "Version 3"}, {9, false, "/lib9/", "Version 6"}, {10, true, "/lib10/", "Version 7-NG"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Talix);
        LoopbackController peer;
        peer.Core.SetInterfaceVersion(r.Version);
        peer.Core.SetNG(r.NG);
        peer.Core.SetBaud(57600);
        const std::string line = peer.Srv.StartPty();
        ASSERT_FALSE(line.empty());
        Com1 com1(line);
        // The terminal starts on the libraries of interface 10 (TALIX 7).
        ASSERT_NO_FATAL_FAILURE(Open("[LINK]\nLinkUseNet=0\nLinkBaud=0\n\n[MISC]\nDefaultTalixVer=7\n"));
        ASSERT_EQ(ModMgr::GetIFVersion(), 10u);
        {
            DialogScript script;
            Form->RunMenuCommand(CmdLinkConnect);
        }
        ASSERT_TRUE(ShownConnected());
        EXPECT_EQ(Form->GetLinkStatusLabel()->GetText().str(), "COM1 / 57600 baud");
        EXPECT_EQ(ModMgr::GetIFVersion(), r.Version);
        ASSERT_NE(Form->GetLaunchPad(), nullptr);
        EXPECT_EQ(Form->GetLaunchPad()->label_version->GetText().str(), r.Talix);
        std::vector<std::string> names;
        {
            DialogScript script;
            script.OnDialog("DLLInfo", [&](WDialog& d) {
                auto* list = static_cast<WListView*>(d.FindControl("lv_1"));
                for (int i = 0; list && i < list->GetCount(); ++i) names.push_back(list->GetItemText(i, 0).str());
                d.EndDialog(1);
            });
            Form->RunMenuCommand(CmdDllInfo);
        }
        // The link's library is the controller's interface's.
        const auto comm = std::find_if(names.begin(), names.end(), [](const std::string& n) {
            return n.size() >= 11 && n.compare(n.size() - 11, 11, "/libcomm.so") == 0;
        });
        ASSERT_NE(comm, names.end());
        EXPECT_NE(comm->find(r.Folder), std::string::npos) << *comm;
        Form->LinkCut();
        Close();
    }
}

namespace {
sim::Bytes Text(const std::string& t) { return sim::Bytes(t.begin(), t.end()); }
std::string FileText(sim::Controller& c, const std::string& name)
{
    sim::SimFile f;
    if (!c.GetFile(name, f)) return "(none)";
    return std::string(f.Data->begin(), f.Data->end());
}
}  // namespace

// Two controllers one after the other, the first with three function
// buttons, three y-t curves and an x-y diagram of its own, the second naming
// one button and one curve and no diagram: the second's sets show the
// defaults of a new set for everything its files do not name, on the Comm
// page and in both graph windows, and "Save settings" writes none of the
// first controller's names into the second's files.
TEST_F(LinkConnect, AControllersSetsAreItsOwnAndTheDefaults)
{
    LoopbackController a, b;
    a.Core.PutFile("sys:commdata.ini", Text("[CommF0]\r\nName = \"TEN0\"\r\nCount = 1\r\nLine_0 = \"!A0\"\r\n"
                                             "[CommF1]\r\nName = \"TEN1\"\r\nCount = 1\r\nLine_0 = \"!A1\"\r\n"
                                             "[CommF2]\r\nName = \"TEN2\"\r\nCount = 0\r\n"));
    std::string yt = "[YTGRAPH]\r\nCycleTime = 5.00000000E-01\r\n";
    for (int i = 0; i < 3; ++i)
        yt += "[YTGRAPH_" + std::to_string(i) + "]\r\nTitle = \"ATITLE" + std::to_string(i) +
              "\"\r\nColor = 0000ff00\r\nVisible = true\r\nYMax = 5.00000000E+01\r\nYDiv = 5\r\nYData = \"a" +
              std::to_string(i) + "\"\r\n";
    yt += "[YTTRIGGER]\r\nEnabled = true\r\nChannelId = 2\r\n";
    a.Core.PutFile("sys:ytgraph.ini", Text(yt));
    a.Core.PutFile("sys:xygraph.ini", Text("[XYGRAPH]\r\nXYBufSize_0 = 800\r\n[XYGRAPH_0]\r\nTitle = \"AXY\"\r\n"
                                            "Visible = true\r\nXData = \"ax\"\r\nYData = \"ay\"\r\n"));
    b.Core.PutFile("sys:commdata.ini", Text("[CommF0]\r\nName = \"B0\"\r\nCount = 1\r\nLine_0 = \"!B0\"\r\n"));
    b.Core.PutFile("sys:ytgraph.ini", Text("[YTGRAPH_0]\r\nTitle = \"BTITLE0\"\r\nVisible = true\r\nYData = \"b0\"\r\n"));
    b.Core.PutFile("sys:xygraph.ini", Text("[XYGRAPH]\r\nXYBufSize_0 = 300\r\n"));
    ASSERT_NO_FATAL_FAILURE(Open(NetIni(a.Port)));
    auto* comm = dynamic_cast<TabComm*>(Form->GetPage(TabCommMsg));
    auto* graph = dynamic_cast<FormGraph*>(Form->GetPage(TabGraph));
    ASSERT_NE(comm, nullptr);
    ASSERT_NE(graph, nullptr);
    {
        DialogScript script;
        ASSERT_TRUE(Form->LinkConnect());
    }
    ASSERT_EQ(comm->GetCurrentSet(), 1);
    ASSERT_EQ(comm->cb_F[2]->GetText().str(), "TEN2");
    ASSERT_EQ(graph->GetGraphWindow()->GetRemoteData()->Desc[2]->Title.str(), "ATITLE2");
    Form->LinkCut();
    GlobalSettings->LinkTCPPort = b.Port;
    {
        DialogScript script;
        ASSERT_TRUE(Form->LinkConnect());
    }
    // The Comm page: B0, then the captions of a new set.
    ASSERT_EQ(comm->GetCurrentSet(), 1);
    const char* names[] = {"B0", "F1", "F2", "F3"};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(comm->cb_F[k]->GetText().str(), names[k]) << k;
        EXPECT_EQ(comm->GetSet(1).Name[k], names[k]) << k;
    }
    EXPECT_EQ(comm->GetSet(1).Cmds[0], "!B0\r\n");
    EXPECT_EQ(comm->GetSet(1).Cmds[1], "");
    // The y-t window: curve 0 as B names it, the others undefined and
    // hidden with the axis of a new curve, the times and the trigger of a new set.
    const YtGraphData& yt2 = *graph->GetGraphWindow()->GetRemoteData();
    EXPECT_EQ(yt2.Desc[0]->Title.str(), "BTITLE0");
    EXPECT_TRUE(yt2.Desc[0]->Visible);
    EXPECT_EQ(yt2.Desc[0]->YMax, 1.0);
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(yt2.Desc[i]->Title.str(), "");
        EXPECT_EQ(yt2.Desc[i]->YData.str(), "");
        EXPECT_FALSE(yt2.Desc[i]->Visible);
        EXPECT_EQ(yt2.Desc[i]->YMax, 1.0);
        EXPECT_EQ(yt2.Desc[i]->YDiv, 10);
    }
    EXPECT_EQ(yt2.Desc[1]->Color, WColor(WRGB(128, 0, 0)));
    EXPECT_EQ(yt2.Desc[2]->Color, WColor(WRGB(0, 0, 255)));
    EXPECT_EQ(yt2.CycleTime, 0.1);
    EXPECT_FALSE(yt2.Trigger->Enabled);
    EXPECT_EQ(yt2.Trigger->ChannelId, -1);
    // The x-y window: B's buffer size, no diagram.
    const XYGraphData& xy2 = *graph->GetPlotWindow()->GetRemoteData();
    EXPECT_EQ(xy2.XYBufSize[0], 300);
    EXPECT_EQ(xy2.Desc[0]->Title.str(), "");
    EXPECT_FALSE(xy2.Desc[0]->IsDefined());
    EXPECT_FALSE(xy2.Desc[0]->Visible);
    // "Save settings" of the sets shown writes B's own.
    {
        DialogScript script;
        script.ExpectBox("Save settings", "Overwrite settings?").Answer(WIDYES);
        comm->SaveSettings();
    }
    const std::string commFile = FileText(b.Core, "sys:commdata.ini");
    EXPECT_EQ(commFile.find("TEN"), std::string::npos) << commFile;
    EXPECT_NE(commFile.find("\"F1\""), std::string::npos) << commFile;
    Form->LinkCut();
    Close();
}

// A controller that reports another interface version at every connect (6,
// then 8, then 6 again: one restarting, or one swapped between reads) is
// refused in a box that names its link, the versions in their order, and
// what to do.
TEST_F(LinkConnect, AControllerOfAnotherVersionAtEveryConnectIsToldWithItsVersions)
{
    LoopbackController peer;
    ASSERT_NE(peer.Port, 0);
    peer.Core.SetInterfaceVersion(6);
    // Each version answer is held until the controller has become the next
    // one of the list (the answer itself was made when the request came);
    // the hold is set again once the host has let that connection go for
    // the reload's reconnect.
    const sim::Fault hold{sim::Fault::Hold, 1500};
    peer.Core.SetFault(0x0C, hold);
    const uint32_t then[] = {8, 6, 9};
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        size_t answered = 0;
        while (!done && answered < std::size(then)) {
            if (Count(peer.Core.Log(), 0x0C) > answered) {
                // Past the making of the held answer before the version changes.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                peer.Core.SetInterfaceVersion(then[answered++]);
                peer.Core.ReleaseHeld();
                while (!done && peer.Core.HostOnLine() && Count(peer.Core.Log(), 0x0C) == answered)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (answered < std::size(then)) peer.Core.SetFault(0x0C, hold);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_NO_FATAL_FAILURE(Open(NetIni(peer.Port)));
    {
        DialogScript script;
        script.ExpectBox("Error", WString(("The controller on the link to 127.0.0.1:" + std::to_string(peer.Port) +
                                           " reports another interface version at every connect (6, then 8, then "
                                           "6): it is not served.\r\nIf it is restarting, connect again once it "
                                           "has restarted.").c_str()));
        EXPECT_FALSE(Form->LinkConnect());
    }
    done = true;
    swapper.join();
    EXPECT_FALSE(Form->IsLinkConnected());
    EXPECT_FALSE(Form->GetLinkStatusBox()->GetConnected());
    Close();
}

// The graph windows' switch between their sets stops the graph output
// first; when that stop fails because the controller is gone, the box says
// that the link is gone, and the link is cut.
TEST_F(LinkConnect, AGraphStopOnALinkThatIsGoneSaysSo)
{
    auto peer = std::make_unique<LoopbackController>();
    ASSERT_NE(peer->Port, 0);
    ASSERT_NO_FATAL_FAILURE(Open(NetIni(peer->Port)));
    {
        DialogScript script;
        ASSERT_TRUE(Form->LinkConnect());
    }
    auto* graph = dynamic_cast<FormGraph*>(Form->GetPage(TabGraph));
    ASSERT_NE(graph, nullptr);
    FormGraphWindow* yt = graph->GetGraphWindow();
    ASSERT_FALSE(yt->IsLocalActive());
    peer->Srv.Stop();
    {
        DialogScript script;
        script.ExpectBox("Error", "The link to the controller is gone (").Inspect([](const wlib::BoxRequest& b) {
            EXPECT_EQ(b.Text.Position("Failed to send"), -1) << b.Text.str();
        });
        yt->SetActiveSettings(yt->GetLocalData(), false);
        EXPECT_EQ(script.Boxes().size(), 1u);
    }
    EXPECT_FALSE(Form->IsLinkConnected());
    Close();
}

// Options/Load Settings of a file that names another link: the link pane
// goes on naming the link that is up; once it is cut, the loaded one.
TEST_F(LinkConnect, LoadedSettingsLeaveTheLinkPaneNamingTheLinkThatIsUp)
{
    LoopbackController peer;
    ASSERT_NE(peer.Port, 0);
    ASSERT_NO_FATAL_FAILURE(Open(NetIni(peer.Port)));
    {
        DialogScript script;
        ASSERT_TRUE(Form->LinkConnect());
    }
    const std::string up = "127.0.0.1:" + std::to_string(peer.Port);
    ASSERT_EQ(Form->GetLinkStatusLabel()->GetText().str(), up);
    const std::string other = Dir / "other.ini";
    std::ofstream(other) << "[LINK]\nLinkUseNet=1\nLinkHost=\"10.9.8.7\"\nLinkTCPPort=1234\n";
    {
        DialogScript script;
        script.ExpectFile().Answer(WString(other.c_str()));
        Form->RunMenuCommand(CmdLoadSettings);
    }
    ASSERT_EQ(GlobalSettings->LinkHost.str(), "10.9.8.7");
    // Whatever shows the link state again (a page, a command's result).
    Form->ShowLinkState(true);
    EXPECT_EQ(Form->GetLinkStatusLabel()->GetText().str(), up);
    Form->LinkCut();
    EXPECT_EQ(Form->GetLinkStatusLabel()->GetText().str(), "10.9.8.7:1234");
    Close();
}

// Failures among the connect's reads that leave the link up (the controller
// refuses a read, or answers it with a reply of another request's code): the
// connect goes on with every read, and only the first failure gets a box.
TEST_F(LinkConnect, ReadsOfTheConnectThatFailWithoutACutAreToldOnce)
{
    const struct {
        const char* What;
        sim::Fault Fault;
    } rows[] = {
        {"an error reply", sim::Fault{sim::Fault::ErrorReply, 5}},
        {"a reply of another code", sim::Fault{sim::Fault::WrongCode}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        LoopbackController peer;
        ASSERT_NE(peer.Port, 0);
        peer.Core.SetInterfaceVersion(10);
        peer.Core.SetFault(0x18, r.Fault);
        ASSERT_NO_FATAL_FAILURE(Open(NetIni(peer.Port)));
        {
            DialogScript script;
            // A second box is one the script does not expect: it fails the row.
            script.ExpectBox("Error", "");
            EXPECT_TRUE(Form->LinkConnect());
        }
        EXPECT_TRUE(ShownConnected());
        // More than one of the sets' reads failed, and each was tried.
        EXPECT_GE(Reads(peer.Core.Log()).size(), 2u);
        Form->LinkCut();
        Close();
    }
}

// The window closed while the user's Stop Program waits for a controller
// that drops it, with the user messages on: a notice that arrives meanwhile
// reads nothing, the cut that the command's failure makes does not switch
// the user messages off, and the failure of the user's own command is told
// in a box once the link has gone.
TEST_F(LinkConnect, ACloseAskedDuringAUsersCommandReadsNothingMoreAndTellsItsFailure)
{
    auto peer = std::make_unique<LoopbackController>();
    ASSERT_NE(peer->Port, 0);
    peer->Core.SetInterfaceVersion(10);
    peer->Core.SetTLXError(5, {0x100});
    ASSERT_NO_FATAL_FAILURE(Open(NetIni(peer->Port)));
    {
        DialogScript script;
        ASSERT_TRUE(Form->LinkConnect());
        Form->RunMenuCommand(CmdUserSendEnable);
    }
    peer->Core.SetFault(0x00, sim::Fault{sim::Fault::Drop});
    peer->Core.ClearLog();
    DialogScript script;
    script.ExpectBox("Error", "Stop Program was stopped by the close before it ended");
    bool asked = false;
    size_t before = 0;   // the requests made before the close was asked
    WTimer closer;
    closer.TimerEvent.Bind(
        [&](WObject*, WEventData*) {
            if (asked || Count(peer->Core.Log(), 0x00) == 0) return false;
            asked = true;
            before = peer->Core.LogSize();
            Form->Close();
            EXPECT_TRUE(Form->IsCloseHeld());
            peer->Core.PushMessage(11, "5");
            return false;
        },
        &closer);
    closer.Start(5, true);
    ::testing::internal::CaptureStderr();
    Form->RunMenuCommand(CmdStopProgram);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (TheFormTerm && std::chrono::steady_clock::now() < end) Pump(10);
    const std::string told = ::testing::internal::GetCapturedStderr();
    closer.Stop();
    ASSERT_TRUE(asked);
    EXPECT_EQ(TheFormTerm, nullptr) << "the window did not close";
    const std::vector<sim::LoggedRequest> log = peer->Core.Log();
    ASSERT_GE(log.size(), before);
    for (size_t i = before; i < log.size(); ++i) {
        const sim::LoggedRequest& q = log[i];
        const uint32_t code = q.Payload.size() >= 4 ? uint32_t(q.Payload[0]) | uint32_t(q.Payload[1]) << 8 |
                                                          uint32_t(q.Payload[2]) << 16 | uint32_t(q.Payload[3]) << 24
                                                    : 0;
        EXPECT_FALSE(q.Code == 0x20 && code == 10001) << "the user messages were switched at the close\n" << told;
        EXPECT_NE(q.Code, 0x09) << "the notice was read after the close was asked\n" << told;
        EXPECT_NE(q.Code, 0x0C) << "the notice was read after the close was asked\n" << told;
    }
    Pump(50);
    Form.reset();
    peer.reset();
}

// A controller whose interface version the terminal serves, on an install
// that lacks that version's library folder: the box names the folder.
TEST_F(LinkConnect, AMissingLibraryFolderIsNamed)
{
    namespace fs = std::filesystem;
    // A base with every library folder of the build but that of interface 3.
    const fs::path base = fs::path(Dir.Path()) / "base";
    fs::create_directories(base);
    for (const auto& e : fs::directory_iterator(V560_TEST_LIBBASE))
        if (e.path().filename() != "lib3") fs::create_directory_symlink(fs::absolute(e.path()), base / e.path().filename());
    LoopbackController peer;
    ASSERT_NE(peer.Port, 0);
    peer.Core.SetInterfaceVersion(3);
    std::ofstream(Dir / "v560term.ini") << NetIni(peer.Port);
    wlib::testing::App();
    wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
    mkdir((Dir / "tmp").c_str(), 0700);
    setenv("TMP", (Dir / "tmp").c_str(), 1);
    ResetCommandLineSettings();
    IniResetForProgramFolder(WString(Dir.Path()) + "/");
    ModMgr::ResetIFVersion();
    ParseCommandLine({"-I", WString(Dir / "v560term.ini"), "-l", WString(base.string().c_str())});
    Form = std::make_unique<FormTerm>();
    ASSERT_TRUE(Form->Create(nullptr));
    DialogScript script;
    script.ExpectBox("Error", WString(((base / "lib3").string() + "\" does not exist").c_str())).Inspect([](const wlib::BoxRequest& b) {
        EXPECT_EQ(b.Text.Position("Version Mismatch"), -1) << b.Text.str();
    });
    EXPECT_FALSE(Form->LinkConnect());
    EXPECT_FALSE(Form->IsLinkConnected());
    EXPECT_EQ(ModMgr::GetIFVersion(), 10u);
    ResetCommandLineSettings();
}

}  // namespace
