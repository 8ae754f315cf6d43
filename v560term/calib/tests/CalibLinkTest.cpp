// The I/O test dialog and the wizard through the terminal's link object
// against the simulated controller in this process: values travel as the
// controller's float words, and a controller that goes away ends the polling.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

#include "fakes.h"
#include "hostform.h"
#include "sim/Server.h"
#include "sim/simio.h"
#include "testutil.h"
#include "v560term/base/settings.h"
#include "v560term/calib/CalibrateInput.h"
#include "v560term/calib/DLGTestIO.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/commthread.h"
#include "wlib/testing.h"

using namespace wlib::testing;

namespace {

// Pumps until pred holds: ends as soon as it does; the bound only keeps a
// fault from hanging the run, wide for a busy machine.
bool PumpUntil(const std::function<bool()>& pred, int ms = 30000)
{
    for (int t = 0; t < ms; t += 10) {
        if (pred()) return true;
        Pump(10);
    }
    return pred();
}

std::string PortOf(const sim::LoggedRequest& r)
{
    return std::string(reinterpret_cast<const char*>(r.Payload.data()), strnlen(reinterpret_cast<const char*>(r.Payload.data()), std::min<size_t>(16, r.Payload.size())));
}

}  // namespace

struct CalibLink : ::testing::Test {
    sim::Controller Core;
    std::unique_ptr<sim::Server> Srv;
    HostForm* Host = nullptr;
    TempDir Tmp;
    std::unique_ptr<DialogScript> Script;
    FakeConfig Cfg;
    IOTestData::NameList AI, AO{"AO1"}, DI{"DI1"}, DO{"DO1"};

    void SetUp() override
    {
        App();
        SetFailureReporter([](const WString& m) { ADD_FAILURE() << m.c_str(); });
        std::signal(SIGPIPE, SIG_IGN);
        IniResetForProgramFolder(WString(Tmp.Path() + "/"));
        WriteWholeFile(Tmp / "v560term.ini", "");
        IniSetPath(WString(Tmp / "v560term.ini"));
        ASSERT_TRUE(IniInit());
        Script = std::make_unique<DialogScript>();
        LibBasePath = TestLibBase();
        Srv = std::make_unique<sim::Server>(Core);
        uint16_t port = Srv->StartTcp(0);
        ASSERT_NE(port, 0);
        Host = new HostForm();
        Host->Create(nullptr);
        Host->Start(10, WString(Tmp.Path()));
        ASSERT_EQ(LinkConnect(Host, "link:127.0.0.1", port, ShowProgress), 0);
        // The main form stops the program (after the user's yes) before it
        // opens either dialog; their reads and writes then stop nothing.
        ASSERT_EQ(LinkStop(Host, ShowProgress), 0);
        Core.AddPort("AO1", 'a', 0);
        Core.AddPort("DO1", 'd', 0);
        Core.AddPort("DI1", 'D', 1);
        Cfg.Ports["AO1"] = {4, 0.5};
    }
    void TearDown() override
    {
        Host->Shutdown();
        delete Host;
        Srv->Stop();
        Script.reset();
        IniResetForProgramFolder("");
    }
    void Inputs(int n)
    {
        AI.clear();
        for (int i = 1; i <= n; ++i) {
            std::string name = "AI" + std::to_string(i);
            AI.push_back(name);
            Core.AddPort(name, 'A', sim::ClassicFromDouble(0.25 * i));
            Cfg.Ports[name] = {2, 0.5};
        }
    }
    void Fill(IOTestData& d)
    {
        d.SetCfgTab(&Cfg);
        d.SetAnalogInputs(&AI);
        d.SetAnalogOutputs(&AO);
        d.SetDigitalInputs(&DI);
        d.SetDigitalOutputs(&DO);
    }
    int Count(uint8_t code, const std::string& port)
    {
        int n = 0;
        for (const auto& r : Core.Log()) n += r.Code == code && PortOf(r) == port;
        return n;
    }
};

TEST_F(CalibLink, TestDialogReadsAndWritesThroughTheController)
{
    Inputs(20);
    IOTestData d;
    Fill(d);
    DLGTestIO dlg;
    Script->OnDialog("DLGTestIO", [&](WDialog&) {
        WGrid* ai = dlg.GetGrid(DLGTestIO::AnalogIn);
        // raw 0.25 i, logical (raw + 0.5) x 2
        ASSERT_TRUE(PumpUntil([&] { return ai->GetCellText(7, 0) == "5.000000"; }));
        EXPECT_EQ(ai->GetCellText(0, 0), "1.500000");
        EXPECT_TRUE(PumpUntil([&] { return dlg.GetGrid(DLGTestIO::DigitalIn)->GetCellText(0, 0) == "TRUE"; }));
        // Only the eight rows on view are asked for.
        for (int i = 9; i <= 20; ++i) EXPECT_EQ(Count(0x0F, "AI" + std::to_string(i)), 0) << i;
        EXPECT_GT(Count(0x0F, "AI8"), 0);

        WGrid* ao = dlg.GetGrid(DLGTestIO::AnalogOut);
        ASSERT_TRUE(ao->StartEdit(0, 0));
        Type(dlg, "12.5");
        Key(dlg, "Enter");
        EXPECT_EQ(ao->GetCellText(0, 0), "12.500000");
        EXPECT_EQ(Core.PortValue("AO1"), sim::ClassicFromDouble(2.625));   // 12.5 / 4 - 0.5
        dlg.ToggleOutput(0);
        EXPECT_EQ(Core.PortValue("DO1"), 1u);

        // The controller goes away: the link's box over the dialog, then result 1.
        Script->ExpectBox("Error", "");
        Srv->SetRefusing(true);
        EXPECT_TRUE(PumpUntil([&] { return !dlg.GetVisible(); }, 15000));
    });
    ASSERT_TRUE(dlg.Create(Host, &d));
    EXPECT_EQ(dlg.GetResult(), 1);
    EXPECT_FALSE(dlg.IsPolling());
    EXPECT_EQ(Script->Boxes().size(), 1u);
}

TEST_F(CalibLink, WizardPollsTheChosenInput)
{
    Inputs(2);
    IOTestData d;
    Fill(d);
    Settings s;
    s.CalAinFilterLength = 1;
    GlobalSettings = &s;
    CalibrateInput w;
    Script->OnDialog("CalibrateInput", [&](WDialog&) {
        dynamic_cast<WListBox*>(w.GetPage(0)->FindControl("lb_input"))->SetSelected(1);
        dynamic_cast<WCommandButton*>(w.FindControl("cb_Next"))->Click();
        dynamic_cast<WCommandButton*>(w.FindControl("cb_Next"))->Click();
        ASSERT_EQ(w.GetPageIndex(), 2);
        WWindow* mean = w.GetPage(2)->FindControl("label_mean");
        // AI2: raw 0.5, logical (0.5 + 0.5) x 2
        ASSERT_TRUE(PumpUntil([&] { return mean->GetText() == "2.000000"; }));
        Core.SetPortValue("AI2", sim::ClassicFromDouble(1.0));
        ASSERT_TRUE(PumpUntil([&] { return mean->GetText() == "3.000000"; }));
        EXPECT_EQ(Count(0x0F, "AI1"), 0);
        EXPECT_EQ(Count(0x13, "AI2"), 1);   // its module was initialised on entry
        dynamic_cast<WCommandButton*>(w.FindControl("cb_Cancel"))->Click();
    });
    ASSERT_TRUE(w.Create(Host, &d));
    GlobalSettings = nullptr;
    EXPECT_FALSE(w.GetBoundariesPage()->IsPolling());
}
