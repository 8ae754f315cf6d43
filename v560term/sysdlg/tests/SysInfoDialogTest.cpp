// The system information dialogs of interface 3 and of 6 to 8 against the
// simulated controller over loopback TCP, on the build's libraries serving
// the assumed interface version: the texts written at opening, the clock
// from the polling thread, Set Time reaching the controller, and OK.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>

#include "sim/Server.h"
#include "v560term/base/settings.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/commthread.h"
#include "v560term/link/modmgr.h"
#include "v560term/link/tests/hostform.h"
#include "v560term/sysdlg/dlgdiscover.h"
#include "v560term/sysdlg/sysinfo.h"
#include "testkit/TempDir.h"
#include "wlib/canvas.h"
#include "wlib/testing.h"

namespace {
// Runs the system information and discovery dialogs against a simulated controller that a server
// offers on loopback ports. SetUp starts the TCP server and a host form, and each test then opens
// its own link or sends its own discovery. The dialogs are modal, so a script handler registered
// beforehand works the controls while Create is running, and most results are compared after it
// returns. The tests set and read the simulated controller directly through Core, whose clock
// shows whether a command arrived. TearDown cuts the link before it shuts down the host and stops
// the server.
struct SysInfoDialogs : ::testing::Test {
    // Declared ahead of Srv and so destroyed after it, because the server is built on this object.
    sim::Controller Core;
    std::unique_ptr<sim::Server> Srv;
    uint16_t Port = 0;
    HostForm* Host = nullptr;
    testkit::TempDir Tmp{"v560sysinfo"};

    void SetUp() override
    {
        wlib::testing::App();
        wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
        // Writing to a connection the other side has closed would otherwise end the whole test
        // process; now the write just returns an error.
        std::signal(SIGPIPE, SIG_IGN);
        LibBasePath = TestLibBase();
        Srv = std::make_unique<sim::Server>(Core);
        // Port 0 lets the system pick a free port, and the call returns the one chosen.
        Port = Srv->StartTcp(0);
        ASSERT_NE(Port, 0);
        Host = new HostForm();
        Host->Create(nullptr);
        Host->Start(10, WString(Tmp.Path().c_str()));
    }
    void TearDown() override
    {
        LinkDisConnect(Host, 0);
        Host->Shutdown();
        delete Host;
        Srv->Stop();
        // The discovery test's options name an ini file in its own temporary folder, so they must
        // not outlast it.
        ResetCommandLineSettings();
        ModMgr::AssumeIFVersion(10);
    }
};
}  // namespace

TEST_F(SysInfoDialogs, FamiliesBAndC)
{
    // The texts serve both as the list of controls to read and as the values expected in them.
    struct Case {
        uint32_t version;
        const char* form;
        std::map<std::string, std::string> texts;
    } cases[] = {
        {3, "DlgSysInfoB",
         {{"textb_RomSize", "4096 K"}, {"textb_RamSize", "8192 K"}, {"textb_FreeRam", "6144 K"},
          {"textb_OSSize", "1205 K"}, {"textb_OSVersion", "V560 OS 3.0 (sim)"}, {"textb_IfcVersion", "3"},
          {"textb_TLXExeSize", "0 K"}, {"textb_TLXSize", "0 K"}, {"textb_CfgSize", "0 K"},
          {"textb_TLXError", "17"}, {"textb_TLXErrorAdr", "-5"}}},
        {7, "DlgSysInfoC",
         {{"textb_Serial", "123C456"}, {"textb_FuncEnable", "00-00-00-1F"}, {"textb_RomSize", "4096 K"},
          {"textb_OSVersion", "V560 OS 4.2.1 (sim)"}, {"textb_IfcVersion", "7"}, {"textb_LanIP", "127.0.0.1"},
          {"textb_LanMAC", "00:50:C2:12:34:56"}, {"textb_TLXError", "17"}, {"textb_TLXErrorAdr", "-5"}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.version);
        Core.SetInterfaceVersion(c.version);
        Core.SetClock(1000000000);
        // The error address is passed as unsigned bits, 0xFFFFFFFB, and the dialog has to show it
        // signed, as -5.
        Core.SetTLXError(17, {uint32_t(-5)});
        // The terminal's assumed version has to match the controller's before the link is made.
        ModMgr::AssumeIFVersion(c.version);
        ASSERT_EQ(LinkConnect(Host, "link:127.0.0.1", Port, ShowProgress), 0);
        std::map<std::string, std::string> seen;
        std::string clockBefore, clockAfter;
        wlib::testing::DialogScript script;
        script.OnDialog(c.form, [&](WDialog& d) {
            WWindow* clock = d.FindControl("textb_TMSTime");
            // Empty until the first poll, then the controller's clock.
            wlib::WaitPumping([&] { return !clock->GetText().IsEmpty(); }, 30000);
            clockBefore = clock->GetText().str();
            // A control that is missing leaves no entry in the map, so the comparison after the
            // dialog fails for it as it does for a wrong text.
            for (auto& [name, text] : c.texts)
                if (WWindow* w = d.FindControl(name.c_str())) seen[name] = w->GetText().str();
            dynamic_cast<WCommandButton*>(d.FindControl("cb_TMSTime"))->Click();
            // The controller was set to 1000000000, which lies in September 2001. The year leaves
            // the text only once Set Time has reached the controller and a later poll has brought
            // the new clock back.
            wlib::WaitPumping([&] { return clock->GetText().str().find(" 2001") == std::string::npos; }, 30000);
            clockAfter = clock->GetText().str();
            dynamic_cast<WCommandButton*>(d.FindControl("cb_OK"))->Click();
        });
        std::unique_ptr<SysInfoDialog> dlg;
        if (c.version == 3) dlg = std::make_unique<DlgSysInfoB>();
        else dlg = std::make_unique<DlgSysInfoC>();
        ASSERT_TRUE(dlg->Create(Host));
        EXPECT_EQ(dlg->GetResult(), 0);
        EXPECT_EQ(seen, c.texts);
        // The first 16 characters end at the minute. The clock starts at 01:46:40 and runs on, so
        // the seconds are left out.
        EXPECT_EQ(clockBefore.substr(0, 16), "Sun Sep  9 01:46") << clockBefore;
        EXPECT_EQ(clockAfter.find(" 2001"), std::string::npos) << clockAfter;   // the PC's time now
        // Asks the controller itself, so a dialog that merely displayed the PC's time would not
        // pass. The bound lies in 2017.
        EXPECT_GT(Core.Clock(), 1500000000u);
        // The next case changes the controller's version, so it needs a new link.
        LinkDisConnect(Host, 0);
    }
}

// The discovery dialog made larger: the list grows by what the client area
// grew, "OK", "Cancel" and the running label keep their distance to the
// lower right corner, "Discover" and the count stay at the lower edge.
TEST_F(SysInfoDialogs, DiscoverDialogFollowsItsSize)
{
    // The dialog keeps its place and column widths in the terminal's ini file.
    const std::string ini = Tmp.Path() + "/v560term.ini";
    Tmp.Write("v560term.ini", "[MISC]\nDefaultTalixVer=7\n");
    IniResetForProgramFolder(WString(Tmp.Path().c_str()) + "/");
    ParseCommandLine(WVector<WString>{"-I", ini.c_str(), "-l", TestLibBase()});
    IniInit();
    Srv->Udp().Answers = 2;
    uint16_t udp = Srv->StartUdp(0);
    ASSERT_NE(udp, 0);
    // Has to be set before the dialog exists, so that its search goes to the simulator's port on
    // loopback.
    setenv("V560_DISCOVERY_TARGET", ("127.0.0.1:" + std::to_string(udp)).c_str(), 1);
    std::map<std::string, WRect> before, after;
    WRect client0, client1;
    int rows = 0;
    const char* names[] = {"lv_Discover", "cb_OK", "cb_Cancel", "cb_Discover", "label_Found"};
    wlib::testing::DialogScript script;
    script.OnDialog("DlgDiscover", [&](WDialog& d) {
        auto* list = dynamic_cast<WListView*>(d.FindControl("lv_Discover"));
        wlib::WaitPumping([&] { return list->GetCount() == 2; }, 30000);
        rows = list->GetCount();
        // Every column shows its title and its texts whole ("Next Gen.", the
        // clock), measured in the dialog's font.
        WBitmap probe(1, 1);
        // The bitmap is only there to give the canvas something to measure on; nothing is drawn.
        WCanvas c(probe);
        c.SetFont("8.MS Sans Serif");
        const char* titles[] = {"Name", "IP-Address", "Netmask", "Time", "SN", "Next Gen.", "TLX Running",
                                "Rem. display", "Link connected", "Ram / Rom", "OS-Version"};
        for (int col = 0; col < 11; ++col) {
            // Grows to the widest of the title and the column's cells. If the title takes 40 and
            // the longest cell 50, the column must be at least 56 wide.
            int need = c.TextWidth(titles[col]);
            for (int r = 0; r < rows; ++r) need = std::max(need, c.TextWidth(list->GetItemText(r, col)));
            EXPECT_GE(list->GetColumnWidth(col), need + 6) << titles[col];
        }
        client0 = d.GetClientRectangle();
        for (const char* n : names) before[n] = d.FindControl(n)->GetRectangle();
        WRect outer = d.GetRectangle();
        d.Move(outer.x, outer.y, outer.w + 120, outer.h + 70);
        // Lets the pending events of the resize run before the new positions are read.
        wlib::testing::Pump(50);
        client1 = d.GetClientRectangle();
        for (const char* n : names) after[n] = d.FindControl(n)->GetRectangle();
        // The handler has to end the dialog itself, or Create below would not return.
        d.EndDialog(0);
    });
    {
        DlgDiscover dlg;
        dlg.Create(nullptr);
    }
    unsetenv("V560_DISCOVERY_TARGET");
    // Also catches a handler that never ran, in which case the rectangles below would hold no
    // measurements.
    ASSERT_EQ(rows, 2);
    // The growth is measured on the client area instead of taken from the 120 and 70 added
    // outside. Both values must be above 0, or controls that never moved would pass.
    int dw = client1.w - client0.w, dh = client1.h - client0.h;
    ASSERT_GT(dw, 0);
    ASSERT_GT(dh, 0);
    auto moved = [&](const char* n) { return std::pair{after[n].x - before[n].x, after[n].y - before[n].y}; };
    EXPECT_EQ(after["lv_Discover"].w - before["lv_Discover"].w, dw);
    EXPECT_EQ(after["lv_Discover"].h - before["lv_Discover"].h, dh);
    EXPECT_EQ(moved("lv_Discover"), std::pair(0, 0));
    EXPECT_EQ(moved("cb_OK"), std::pair(dw, dh));
    EXPECT_EQ(moved("cb_Cancel"), std::pair(dw, dh));
    EXPECT_EQ(moved("cb_Discover"), std::pair(0, dh));
    EXPECT_EQ(moved("label_Found"), std::pair(0, dh));
}
