// The system information dialogs of interface 3 and of 6 to 8 against the
// simulated controller over loopback TCP, on the build's libraries serving
// the assumed interface version: the texts written at opening, the clock
// from the polling thread, Set Time reaching the controller, and OK.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>

#include "sim/Server.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/commthread.h"
#include "v560term/link/modmgr.h"
#include "v560term/link/tests/hostform.h"
#include "v560term/sysdlg/sysinfo.h"
#include "testkit/TempDir.h"
#include "wlib/testing.h"

namespace {
struct SysInfoDialogs : ::testing::Test {
    sim::Controller Core;
    std::unique_ptr<sim::Server> Srv;
    uint16_t Port = 0;
    HostForm* Host = nullptr;
    testkit::TempDir Tmp{"v560sysinfo"};

    void SetUp() override
    {
        wlib::testing::App();
        wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
        std::signal(SIGPIPE, SIG_IGN);
        LibBasePath = TestLibBase();
        Srv = std::make_unique<sim::Server>(Core);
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
        ResetCommandLineSettings();
        ModMgr::AssumeIFVersion(10);
    }
};
}  // namespace

TEST_F(SysInfoDialogs, FamiliesBAndC)
{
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
        Core.SetTLXError(17, {uint32_t(-5)});
        ModMgr::AssumeIFVersion(c.version);
        ASSERT_EQ(LinkConnect(Host, "link:127.0.0.1", Port, ShowProgress), 0);
        std::map<std::string, std::string> seen;
        std::string clockBefore, clockAfter;
        wlib::testing::DialogScript script;
        script.OnDialog(c.form, [&](WDialog& d) {
            WWindow* clock = d.FindControl("textb_TMSTime");
            // Empty until the first poll, then the controller's clock.
            wlib::WaitPumping([&] { return !clock->GetText().IsEmpty(); }, 5000);
            clockBefore = clock->GetText().str();
            for (auto& [name, text] : c.texts)
                if (WWindow* w = d.FindControl(name.c_str())) seen[name] = w->GetText().str();
            dynamic_cast<WCommandButton*>(d.FindControl("cb_TMSTime"))->Click();
            wlib::WaitPumping([&] { return clock->GetText().str().find(" 2001") == std::string::npos; }, 5000);
            clockAfter = clock->GetText().str();
            dynamic_cast<WCommandButton*>(d.FindControl("cb_OK"))->Click();
        });
        std::unique_ptr<SysInfoDialog> dlg;
        if (c.version == 3) dlg = std::make_unique<DlgSysInfoB>();
        else dlg = std::make_unique<DlgSysInfoC>();
        ASSERT_TRUE(dlg->Create(Host));
        EXPECT_EQ(dlg->GetResult(), 0);
        EXPECT_EQ(seen, c.texts);
        EXPECT_EQ(clockBefore.substr(0, 16), "Sun Sep  9 01:46") << clockBefore;
        EXPECT_EQ(clockAfter.find(" 2001"), std::string::npos) << clockAfter;   // the PC's time now
        EXPECT_GT(Core.Clock(), 1500000000u);
        LinkDisConnect(Host, 0);
    }
}
