// The link as the connect leaves it when the controller's interface version
// is not the loaded libraries' one: the reload's reconnect makes the same
// link at the same speed, the connect's reads run once, a failure among
// them is told once and cuts a lost link, a close asked for while a
// notice's read waits ends without a box, and a missing library folder is
// named.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "loopbackcontroller.h"
#include "mainformfixture.h"
#include "sim/Server.h"
#include "sim/simcore.h"
#include "v560term/link/MainFormServices.h"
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
    script.ExpectBox("Error", "Stopping TLX: No reply");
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
