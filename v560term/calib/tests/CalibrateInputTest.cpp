// The calibration wizard and its pages, offscreen, over a fake link.
#include <gtest/gtest.h>

#include <functional>

#include "fakes.h"
#include "testkit/TempDir.h"
#include "v560term/base/help.h"
#include "v560term/base/settings.h"
#include "v560term/calib/CalibrateInput.h"
#include "wlib/WGrid.h"
#include "wlib/testing.h"

using namespace wlib::testing;

namespace {

// Finds a control by name and casts it to T. A null form, an unknown name or another control type
// records a test failure and gives null, so a caller that uses the result without a test needs the
// control to be there.
template <class T>
T* Ctl(WForm* f, const char* name)
{
    T* c = f ? dynamic_cast<T*>(f->FindControl(name)) : nullptr;
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// Pumps until pred holds: ends as soon as it does; the bound only keeps a
// fault from hanging the run, wide for a busy machine.
bool PumpUntil(const std::function<bool()>& pred, int ms = 30000)
{
    // t counts pumped slices of 10 ms, not the clock: the default allows 3000 of them, and time
    // spent inside pred is not counted. Pumping lets timers and posted events run while the test
    // waits.
    for (int t = 0; t < ms; t += 10) {
        if (pred()) return true;
        Pump(10);
    }
    // The last Pump may have made pred true, so it is asked once more before the wait counts as
    // failed.
    return pred();
}

// Each test gets a new fixture, so the link's call log, the boxes and the results in D start
// afresh. Several Run calls within one test share them, which is why the tests compare counts
// taken before and after a step.
class Wizard : public ::testing::Test {
protected:
    IOTestData::NameList AI{"AI1", "AI2"}, AO{"AO1"};
    FakeLink Link;
    FakeConfig Cfg;
    IOTestData D;
    Settings S;
    DialogScript Script;

    void SetUp() override
    {
        App();
        SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
        S.CalAinFilterLength = 1;   // the mean follows every value
        GlobalSettings = &S;
        D.SetLink(&Link);
        D.SetCfgTab(&Cfg);
        D.SetAnalogInputs(&AI);
        D.SetAnalogOutputs(&AO);
        // Each pair is gain and offset, with logical = (raw + offset) x gain. AI1 passes raw
        // values through unchanged; AI2 turns raw 0.5 into 2.
        Cfg.Ports = {{"AI1", {1, 0}}, {"AI2", {2, 0.5}}, {"AO1", {2, 0.5}}};
    }
    // S ends with the fixture, so the global pointer must not keep its address.
    void TearDown() override { GlobalSettings = nullptr; }

    // Runs the wizard; fn drives it, and what is still open afterwards is cancelled.
    void Run(const std::function<void(CalibrateInput&)>& fn)
    {
        // w is declared before the handler that captures it, so the handler is released first. The
        // handler drives the wizard while Create is running, and the polling check below sees the
        // state after closing.
        CalibrateInput w;
        // For this run only: fn and the wizard end with it.
        auto handler = Script.Handle("CalibrateInput", [&](WDialog&) {
            // A failed ASSERT inside fn only leaves fn. The wizard is then still open, and the
            // Cancel below ends it so that the run can go on to report the failure.
            fn(w);
            if (w.GetVisible()) Click(w, "cb_Cancel");
        });
        ASSERT_TRUE(w.Create(nullptr, &D));
        EXPECT_FALSE(w.GetBoundariesPage()->IsPolling());
    }
    static void Click(WForm& f, const char* name)
    {
        if (auto* b = Ctl<WCommandButton>(&f, name)) b->Click();
    }
    static WForm* Page(CalibrateInput& w, int i) { return w.GetPage(i); }
    // A missing control gives "?" instead of a failure of its own, so the comparison at the caller
    // fails and shows it. The page itself must not be null.
    static WString Text(WForm* page, const char* name)
    {
        WWindow* c = page->FindControl(name);
        return c ? c->GetText() : WString("?");
    }
};

}  // namespace

TEST_F(Wizard, CalibratesAnInputFromSelectionToResult)
{
    // Starts as false so that the true expected after the run can only come from the ticked box
    // and Finish.
    D.ModifyConfig = false;
    Run([&](CalibrateInput& w) {
        EXPECT_EQ(w.GetPageIndex(), 0);
        EXPECT_TRUE(w.IsNextEnabled());
        EXPECT_FALSE(w.IsFinishEnabled());
        Ctl<WListBox>(Page(w, 0), "lb_input")->SetSelected(1);   // AI2: gain 2, offset 0.5
        Click(w, "cb_Next");
        ASSERT_EQ(w.GetPageIndex(), 1);
        // An input shows only the physical range; gain and offset with eight decimals.
        EXPECT_FALSE(Page(w, 1)->FindControl("groupb_logical")->GetVisible());
        EXPECT_FALSE(Page(w, 1)->FindControl("textb_logical_upper")->GetVisible());
        EXPECT_EQ(Text(Page(w, 1), "label_gain"), "2.00000000");
        EXPECT_EQ(Text(Page(w, 1), "label_offset"), "0.50000000");
        Ctl<WTextBox>(Page(w, 1), "textb_1")->SetText("10");
        Ctl<WTextBox>(Page(w, 1), "textb_2")->SetText("0");
        Click(w, "cb_Next");
        ASSERT_EQ(w.GetPageIndex(), 2);
        EXPECT_EQ(Link.CountOf("ModuleInit", "AI2"), 1);
        WForm* b = Page(w, 2);
        EXPECT_EQ(Text(b, "groupb_1"), "Current Input Value");
        // raw 0.5 reads as (0.5 + 0.5) x 2 = 2
        Link.SetAnalog("AI2", 0.5);
        // The reads come from polling, so the new value shows some time after SetAnalog. Set Upper
        // takes over the mean on display; a click before this wait could capture an older one.
        ASSERT_TRUE(PumpUntil([&] { return Text(b, "label_mean") == "2.000000"; }));
        EXPECT_EQ(Text(b, "label_current"), "2.000000");
        Click(*b, "cb_upper");
        EXPECT_EQ(Text(b, "textb_upper"), "2.000000");
        Link.SetAnalog("AI2", 0.0);
        // Raw 0 reads as (0 + 0.5) x 2 = 1, which leaves a measured span of 2 - 1 = 1 for the
        // result page.
        ASSERT_TRUE(PumpUntil([&] { return Text(b, "label_mean") == "1.000000"; }));
        Click(*b, "cb_lower");
        EXPECT_EQ(Text(b, "textb_lower"), "1.000000");
        Click(w, "cb_Next");
        ASSERT_EQ(w.GetPageIndex(), 3);
        EXPECT_FALSE(w.GetBoundariesPage()->IsPolling());
        EXPECT_TRUE(w.IsFinishEnabled());
        EXPECT_FALSE(w.IsNextEnabled());
        // g' = 10 / 1 x 2 = 20, o' = 10 / 20 - 2 / 2 + 0.5 = 0
        auto* combo = Ctl<WComboBox>(Page(w, 3), "combo_port");
        // The list holds the port calibrated in this run, not every configured one.
        ASSERT_EQ(combo->GetCount(), 1);
        EXPECT_EQ(combo->GetItemText(0), "AI2");
        EXPECT_EQ(combo->GetSelected(), 0);
        // With the new pair, raw 0.5 gives (0.5 + 0) x 20 = 10 and raw 0 gives 0, which are the
        // two set points typed on page 1.
        EXPECT_EQ(Text(Page(w, 3), "textb_Gain"), "20.00000000");
        EXPECT_EQ(Text(Page(w, 3), "textb_Offset"), "0.00000000");
        Ctl<WCheckBox>(Page(w, 3), "checkbox_1")->SetChecked(true);
        Click(w, "cb_Finish");
    });
    EXPECT_TRUE(D.ModifyConfig);
    WString g, o;
    // Index 1 is the position of AI2 in the AI list, the same index that was selected on page 0.
    ASSERT_TRUE(D.GetNewInputGainOffset(1, g, o));
    EXPECT_EQ(g, "20.00000000");
}

TEST_F(Wizard, RefusesToLeaveAPageWithoutUsableValues)
{
    // AI1 is the input selected when the wizard opens, so without its entry the first Next finds
    // no gain and offset and has to stay on page 0.
    Cfg.Ports.erase("AI1");
    Run([&](CalibrateInput& w) {
        // The expectation has to be in place before the click, because the box comes up while the
        // click is handled.
        Script.ExpectBox("Error", CalibrateInput::GainOffsetErrorText);
        Click(w, "cb_Next");
        EXPECT_EQ(w.GetPageIndex(), 0);
        Ctl<WListBox>(Page(w, 0), "lb_input")->SetSelected(1);
        Click(w, "cb_Next");
        Click(w, "cb_Next");
        ASSERT_EQ(w.GetPageIndex(), 2);
        // The initial measured texts give no span.
        Script.ExpectBox("Error", CalibrateInput::InvalidDataText);
        Click(w, "cb_Next");
        EXPECT_EQ(w.GetPageIndex(), 2);
        // A refused Next must leave the page working: the values are still being read, so the user
        // can measure again and retry.
        EXPECT_TRUE(w.GetBoundariesPage()->IsPolling());
        EXPECT_TRUE(w.IsNextEnabled());
        EXPECT_FALSE(w.IsFinishEnabled());
        // Back needs no valid measurements and stops the polling.
        Click(w, "cb_Back");
        EXPECT_EQ(w.GetPageIndex(), 1);
        EXPECT_FALSE(w.GetBoundariesPage()->IsPolling());
        // The count is taken after the polling has stopped. 250 ms of pumping would let a timer
        // that was still running add reads.
        int reads = Link.CountOf("GetAI");
        Pump(250);
        EXPECT_EQ(Link.CountOf("GetAI"), reads);
    });
    // Two boxes in all, one for each refused Next, so Back raised none.
    EXPECT_EQ(Script.Boxes().size(), 2u);
}

TEST_F(Wizard, CalibratesAnOutputThenAnInput)
{
    Run([&](CalibrateInput& w) {
        Ctl<WOptionButton>(Page(w, 0), "optb_output")->SetChecked(true);
        Click(w, "cb_Next");
        ASSERT_EQ(w.GetPageIndex(), 1);
        EXPECT_TRUE(Page(w, 1)->FindControl("groupb_logical")->GetVisible());
        Ctl<WTextBox>(Page(w, 1), "textb_1")->SetText("10");
        Ctl<WTextBox>(Page(w, 1), "textb_2")->SetText("0");
        Ctl<WTextBox>(Page(w, 1), "textb_logical_upper")->SetText("10");
        Ctl<WTextBox>(Page(w, 1), "textb_logical_lower")->SetText("0");
        Click(w, "cb_Next");
        ASSERT_EQ(w.GetPageIndex(), 2);
        WForm* b = Page(w, 2);
        // An output is not read back: this page writes set points and takes measured values from
        // the user, so no timer runs.
        EXPECT_FALSE(w.GetBoundariesPage()->IsPolling());
        EXPECT_EQ(Text(b, "groupb_2"), "Output Range");
        EXPECT_FALSE(b->FindControl("label_mean")->GetVisible());
        // Set Upper and Lower write the logical set points through gain 2, offset 0.5.
        Click(*b, "cb_upper");
        ASSERT_EQ(Link.CountOf("SetAO", "AO1"), 1);
        EXPECT_DOUBLE_EQ(Link.Calls().back().Value, 4.5);   // 10 / 2 - 0.5
        EXPECT_EQ(Text(b, "label_current"), "10.000000");
        Click(*b, "cb_lower");
        // The lower set point goes out as 0 / 2 - 0.5 = -0.5, while the label shows the logical 0
        // and not the raw value.
        EXPECT_DOUBLE_EQ(Link.Calls().back().Value, -0.5);
        EXPECT_EQ(Text(b, "label_current"), "0.000000");
        // The measured values are typed on an output.
        auto* up = Ctl<WTextBox>(b, "textb_upper");
        up->SetText("");
        // Sent as key strokes because the page decides by port kind whether typing is allowed; on
        // an input the same box refuses it.
        Type(*up, "11");
        auto* low = Ctl<WTextBox>(b, "textb_lower");
        low->SetText("");
        Type(*low, "1");
        EXPECT_EQ(up->GetText(), "11");
        Click(w, "cb_Next");
        ASSERT_EQ(w.GetPageIndex(), 3);
        // Equal spans: g' = 2, o' = 0.5 + (-(0 - 1) x 10) / (10 x 2) = 1
        EXPECT_EQ(Text(Page(w, 3), "textb_Gain"), "2.00000000");
        // The port behaved as measured = 2 x (raw + 1): 4.5 gave 11 and -0.5 gave 1. With the new
        // pair, 10 is written as 10 / 2 - 1 = 4, and that measures 10.
        EXPECT_EQ(Text(Page(w, 3), "textb_Offset"), "1.00000000");

        Click(*Page(w, 3), "cb_1");   // "Calibrate Another Port"
        // The return to page 0 may arrive with a later event, so it is waited for instead of being
        // checked right after the click.
        ASSERT_TRUE(PumpUntil([&] { return w.GetPageIndex() == 0; }));
        EXPECT_TRUE(w.IsNextEnabled());
        EXPECT_FALSE(w.IsFinishEnabled());
        Ctl<WOptionButton>(Page(w, 0), "optb_input")->SetChecked(true);
        Ctl<WListBox>(Page(w, 0), "lb_input")->SetSelected(0);
        Click(w, "cb_Next");
        EXPECT_EQ(Text(Page(w, 1), "textb_1"), "10");   // set points stay between ports
        Click(w, "cb_Next");
        ASSERT_EQ(w.GetPageIndex(), 2);
        // b still points to the page fetched in the output pass: the wizard reuses its pages, and
        // this one now shows an input. AI1 has gain 1 and offset 0, so raw and logical values are
        // equal.
        Link.SetAnalog("AI1", 2);
        ASSERT_TRUE(PumpUntil([&] { return Text(b, "label_mean") == "2.000000"; }));
        Click(*b, "cb_upper");
        Link.SetAnalog("AI1", 1);
        ASSERT_TRUE(PumpUntil([&] { return Text(b, "label_mean") == "1.000000"; }));
        Click(*b, "cb_lower");
        Click(w, "cb_Next");
        ASSERT_EQ(w.GetPageIndex(), 3);
        auto* combo = Ctl<WComboBox>(Page(w, 3), "combo_port");
        // Both ports calibrated in this run are offered, the input first although the output was
        // done first, and the one just finished is selected.
        ASSERT_EQ(combo->GetCount(), 2);
        EXPECT_EQ(combo->GetItemText(0), "AI1");
        EXPECT_EQ(combo->GetItemText(1), "AO1");
        EXPECT_EQ(combo->GetSelected(), 0);
        // g' = 10 / 1 x 1 = 10 and o' = 10 / 10 - 2 / 1 + 0 = -1, so raw 2 gives (2 - 1) x 10 = 10
        // and raw 1 gives 0.
        EXPECT_EQ(Text(Page(w, 3), "textb_Gain"), "10.00000000");
        EXPECT_EQ(Text(Page(w, 3), "textb_Offset"), "-1.00000000");
        Click(w, "cb_Finish");   // box unticked
    });
    // The unticked box leaves ModifyConfig false, yet both calibrations are recorded in D.
    EXPECT_FALSE(D.ModifyConfig);
    EXPECT_TRUE(D.IsOutputCalibrated(0));
    EXPECT_TRUE(D.IsInputCalibrated(0));
}

TEST_F(Wizard, CancelAndAFailedReadEndThePolling)
{
    Run([&](CalibrateInput& w) {
        Click(w, "cb_Next");
        Click(w, "cb_Next");
        // A second read shows that the polling repeats, so the silence checked after Cancel means
        // it was ended.
        ASSERT_TRUE(PumpUntil([&] { return Link.CountOf("GetAI") >= 2; }));
        Click(w, "cb_Cancel");
        EXPECT_FALSE(w.GetBoundariesPage()->IsPolling());
    });
    int reads = Link.CountOf("GetAI");
    Pump(250);
    EXPECT_EQ(Link.CountOf("GetAI"), reads);

    // The frame's close box stops the polling as Cancel does.
    Run([&](CalibrateInput& w) {
        Click(w, "cb_Next");
        Click(w, "cb_Next");
        // The link counts on from the first run, so more than reads + 1 means at least two reads
        // by this wizard.
        ASSERT_TRUE(PumpUntil([&] { return Link.CountOf("GetAI") > reads + 1; }));
        w.Close();
        EXPECT_TRUE(PumpUntil([&] { return !w.GetVisible(); }));
        EXPECT_FALSE(w.GetBoundariesPage()->IsPolling());
    });
    reads = Link.CountOf("GetAI");
    Pump(250);
    EXPECT_EQ(Link.CountOf("GetAI"), reads);

    // The controller goes away: the link's error box, then the wizard closes.
    bool closedByItself = false;
    Run([&](CalibrateInput& w) {
        Click(w, "cb_Next");
        Click(w, "cb_Next");
        Script.ExpectBox("Error", "Link error 7");
        Link.FailWith = 7;
        // Noted inside the run because Run cancels a wizard that is still open; afterwards the two
        // ways of closing could not be told apart.
        closedByItself = PumpUntil([&] { return !w.GetVisible(); });
    });
    EXPECT_TRUE(closedByItself);
    // One box in all: the first failed read ends the polling, so later ticks do not raise the
    // error again.
    EXPECT_EQ(Script.Boxes().size(), 1u);
}

TEST_F(Wizard, PagesShowWhatTheConfigurationOffers)
{
    IOTestData::NameList none;
    D.SetAnalogInputs(&none);   // outputs only
    Run([&](CalibrateInput& w) {
        WForm* p = Page(w, 0);
        EXPECT_FALSE(p->FindControl("optb_input")->GetEnabled());
        // With no inputs to offer, the output choice is already made when the page opens, and Next
        // works without a click on it.
        EXPECT_TRUE(Ctl<WOptionButton>(p, "optb_output")->GetChecked());
        EXPECT_FALSE(p->FindControl("lb_input")->GetEnabled());
        EXPECT_EQ(Ctl<WListBox>(p, "lb_input")->GetCount(), 0);
        EXPECT_TRUE(p->FindControl("lb_output")->GetEnabled());
        Click(w, "cb_Next");
        ASSERT_EQ(w.GetPageIndex(), 1);
        // The decimal key filter: a letter and a second point are refused, a
        // minus goes anywhere.
        auto* e = Ctl<WTextBox>(Page(w, 1), "textb_1");
        e->SetText("");
        int beeps = Script.Beeps();
        Type(*e, "1.5a.-");
        EXPECT_EQ(e->GetText(), "1.5-");
        EXPECT_EQ(Script.Beeps() - beeps, 2);
    });
}

TEST_F(Wizard, BoundariesKeepTheirAverageAcrossVisits)
{
    // Replaces the length of 1 from SetUp, and is set before the wizard runs. With a length of 1
    // the mean would hold no earlier values to carry over.
    S.CalAinFilterLength = 10;
    Link.SetAnalog("AI1", 2);
    Run([&](CalibrateInput& w) {
        Click(w, "cb_Next");
        Click(w, "cb_Next");
        WForm* b = Page(w, 2);
        // A constant input: the mean equals the value from the first one on.
        ASSERT_TRUE(PumpUntil([&] { return Text(b, "label_current") == "2.000000"; }));
        EXPECT_EQ(Text(b, "label_mean"), "2.000000");
        // On an input the measured values are not typed.
        auto* up = Ctl<WTextBox>(b, "textb_upper");
        Type(*up, "5");
        // The box keeps its initial text. Upper and lower both start at zero, which is why an
        // untouched page has no span to calculate with.
        EXPECT_EQ(up->GetText(), "0.0000");
        // The third read may still be under way, but the two before it have reached the average by
        // then.
        ASSERT_TRUE(PumpUntil([&] { return Link.CountOf("GetAI") >= 3; }));
        Click(w, "cb_Back");
        // Back and Next again: the mean goes on with the earlier values (at
        // least two of 2 in a ring of 10), so the first new value of 14 does
        // not show as the mean.
        Link.SetAnalog("AI1", 14);
        Click(w, "cb_Next");
        ASSERT_TRUE(PumpUntil([&] { return Text(b, "label_current") == "14.000000"; }));
        // With two earlier values, the first 14 makes the mean (2 + 2 + 14) / 3 = 6. The bound of
        // 10 leaves room for further reads before the label is looked at: three values of 14 give
        // 46 / 5 = 9.2.
        double mean = std::strtod(Text(b, "label_mean").c_str(), nullptr);
        EXPECT_GE(mean, 2.0);
        EXPECT_LT(mean, 10.0);   // a new ring would show 14
    });
}

TEST_F(Wizard, HelpTopicsFollowThePageAndPortKind)
{
    testkit::TempDir manual("calib-help");
    manual.Write("v560hlpe/index.html", "");
    SetHelpBaseFolder(manual.Path() + "/");
    for (int out : {0, 1}) {
        SCOPED_TRACE(out);
        // The script collects opened addresses over both rounds, so each round looks only at the
        // entries after this count.
        size_t before = Script.OpenedUrls().size();
        Run([&](CalibrateInput& w) {
            if (out) Ctl<WOptionButton>(Page(w, 0), "optb_output")->SetChecked(true);
            Click(w, "cb_Help");
            Click(w, "cb_Next");
            Click(w, "cb_Next");
            Click(w, "cb_Help");
        });
        ASSERT_EQ(Script.OpenedUrls().size(), before + 2);
        EXPECT_NE(Script.OpenedUrls()[before].Position("AnalogPortCalibrationWizard", 0, false), -1);
        // The first page has one topic for both kinds, while the measuring page has its own for
        // inputs and for outputs. Position gives -1 when the text is not found.
        EXPECT_NE(Script.OpenedUrls()[before + 1].Position(out ? "SetPoint_Output" : "SetPoint_Input", 0, false), -1);
    }
    // The help folder is a global setting and must not go on pointing to this test's temporary
    // folder.
    SetHelpBaseFolder("");
}
