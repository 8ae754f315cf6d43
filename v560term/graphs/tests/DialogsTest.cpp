// The timing and trigger dialogs: filling, the order of the checks, the exact
// error texts, and what is stored (only after every check has passed).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "v560term/graphs/DlgTrigData.h"
#include "v560term/graphs/DlgYtGraphSettings.h"
#include "v560term/graphs/graphdata.h"
#include "wlib/colors.h"
#include "wlib/testing.h"

using wlib::testing::DialogScript;

namespace {
using Texts = std::vector<std::string>;

// As a click of the user: the tick flips, then the click event runs.
void ClickBox(WCheckBox& box)
{
    box.SetChecked(!box.GetChecked());
    WEventData e;
    box.ClickEvent.Fire(&box, &e);
}

// Runs dlg; inside its modal loop fill() sets the controls, then OK is
// clicked (and Cancel after a refusal). Returns the end code and the boxes.
template <class Dlg>
int RunDialog(Dlg& dlg, const char* name, const std::function<void(Dlg&)>& fill, Texts& boxes,
              const Texts& expected = {})
{
    wlib::testing::App();
    // Turns what the script reports as a failure into a non-fatal test failure, so the remaining
    // cases still run.
    wlib::testing::SetFailureReporter([](const WString& m) { ADD_FAILURE() << m.str(); });
    DialogScript script;
    for (const auto& e : expected) {
        // An entry is "Caption|Text", split at the first bar: "Error|Level:..." expects a box with
        // the caption "Error" and the text "Level:...". Each entry therefore needs a bar.
        const size_t bar = e.find('|');
        script.ExpectBox(WString(e.substr(0, bar)), WString(e.substr(bar + 1)));
    }
    // Has to be registered before Create below, because the handler runs inside the modal loop
    // that Create starts. Capturing by reference works for the same reason: this frame is still
    // alive then.
    script.OnDialog(name, [&](WDialog& d) {
        // The cast is unchecked, so `name` must be the name of the dialog class given as Dlg.
        auto& self = static_cast<Dlg&>(d);
        fill(self);
        self.cb_OK->Click();
        // A refused OK leaves the dialog open, and only Cancel ends the modal loop then. After an
        // accepted OK the dialog is closed and Cancel is skipped.
        if (self.IsCreated() && self.GetVisible()) self.cb_Cancel->Click();
    });
    EXPECT_TRUE(dlg.Create(nullptr));
    // Joined again in the form of `expected`, so a caller can compare the two lists directly. The
    // boxes are appended: a caller that reuses its list clears it first.
    for (const auto& b : script.Boxes()) boxes.push_back(b.Caption.str() + "|" + b.Text.str());
    return dlg.GetResult();
}
}  // namespace

TEST(TimingDialog, ChecksInOrderAndStoresOnlyWhenAllPass)
{
    struct Case {
        const char* cycle; const char* sep; const char* page; const char* total;
        Texts boxes;
        // 1 when OK was accepted, 0 when the dialog had to be cancelled.
        int result;
    } cases[] = {
        // 0.001 s over 6000 s would be 6,000,000 samples a channel: beyond the ring limit.
        {"0.001", "60", "600", "6000", {"Error|Totaltime:\r\nTotaltime / Cycletime gives more than 1000000 samples\r\n"}, 0},
        {"0.0009", "1", "10", "100", {"Error|Cycletime:\r\n0.0009 is out of range\r\nValid range is: 0.001 to 60.000\r\n"}, 0},
        {"0.1", "1", "10", "6000.5", {"Error|Totaltime:\r\n6000.5 is out of range\r\nValid range is: 0.001 to 6000.000\r\n"}, 0},
        {"x", "1", "10", "6000.5", {"Error|Cycletime:\r\n\"x\" is not a valid number\r\n"}, 0},
        {"0.1", "", "10", "100", {"Error|TimePerSep:\r\n\"\" is not a valid number\r\n"}, 0},
        {"0.1", "1", "601", "100", {"Error|TimePerPage:\r\n601 is out of range\r\nValid range is: 0.001 to 600.000\r\n"}, 0},
        {"0.01", "5", "700", "1", {"Error|TimePerPage:\r\n700 is out of range\r\nValid range is: 0.001 to 600.000\r\n"}, 0},
        {"0.001", "60", "600", "1000", {}, 1},     // the lower limit, and exactly 1,000,000 samples
        {"60", "0.001", "0.001", "6000", {}, 1},   // the upper limits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cycle + std::string(" ") + c.total);
        YtGraphData data;
        DlgYtGraphSettings dlg(&data);
        Texts boxes;
        int r = RunDialog<DlgYtGraphSettings>(dlg, "DlgYtGraphSettings", [&](DlgYtGraphSettings& d) {
            d.floatedit_CycleTime->SetText(c.cycle);
            d.floatedit_TimePerSep->SetText(c.sep);
            d.floatedit_TimePerPage->SetText(c.page);
            d.floatedit_TimeTotal->SetText(c.total);
        }, boxes, c.boxes);
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(r, c.result);
        if (c.result == 1) {
            EXPECT_EQ(data.CycleTime, std::stod(c.cycle));
            EXPECT_EQ(data.TimeTotal, std::stod(c.total));
        } else {
            // The defaults of a new YtGraphData, which differ from the typed values in the refused
            // cases where it matters: one bad field must keep the good ones from being stored too.
            EXPECT_EQ(data.CycleTime, 0.1);
            EXPECT_EQ(data.TimeTotal, 100.0);
        }
    }
}

// The fields are filled with three decimals, but OK stores the number in the text, not a value
// rounded to that format. The first run changes nothing and is refused because of the stored 70;
// the second types new values over the same data.
TEST(TimingDialog, ShowsThreeDecimalsAndStoresWhatWasTyped)
{
    YtGraphData data;
    data.TimePerSep = 70;   // beyond its field's range: shown unchanged, refused on OK
    DlgYtGraphSettings dlg(&data);
    Texts shown, boxes;
    int r = RunDialog<DlgYtGraphSettings>(dlg, "DlgYtGraphSettings", [&](DlgYtGraphSettings& d) {
        // Runs before OK is clicked, so these are the texts the dialog filled in itself.
        for (auto* f : {d.floatedit_CycleTime, d.floatedit_TimePerSep, d.floatedit_TimePerPage, d.floatedit_TimeTotal})
            shown.push_back(f->GetText().str());
    }, boxes, {"Error|TimePerSep:\r\n70.000 is out of range\r\nValid range is: 0.001 to 60.000\r\n"});
    EXPECT_EQ(shown, (Texts{"0.100", "70.000", "10.000", "100.000"}));
    EXPECT_EQ(boxes, (Texts{"Error|TimePerSep:\r\n70.000 is out of range\r\nValid range is: 0.001 to 60.000\r\n"}));
    EXPECT_EQ(r, 0);

    DlgYtGraphSettings again(&data);
    // RunDialog appends, so the box of the first run would otherwise still be in the list.
    boxes.clear();
    r = RunDialog<DlgYtGraphSettings>(again, "DlgYtGraphSettings", [&](DlgYtGraphSettings& d) {
        // Needs four decimals, so a value passed through the three-decimal format would not
        // compare equal to 0.0015 below.
        d.floatedit_CycleTime->SetText("0.0015");
        // Replaces the 70 that the refused first run left in the data; without this the second OK
        // would be refused as well.
        d.floatedit_TimePerSep->SetText("2");
        // Exponent notation is accepted: 700e-1 is stored as 70.
        d.floatedit_TimePerPage->SetText("700e-1");
        d.floatedit_TimeTotal->SetText("1000");   // 666,667 samples: within the limit
    }, boxes);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(r, 1);
    EXPECT_EQ(data.CycleTime, 0.0015);
    EXPECT_EQ(data.TimePerSep, 2.0);
    EXPECT_EQ(data.TimePerPage, 70.0);
    EXPECT_EQ(data.TimeTotal, 1000.0);
}

namespace {
// One run of the trigger dialog. `setup` changes the data before the dialog is built, `fill` works
// on the open dialog before OK, and `check` sees the stored trigger afterwards, whether OK was
// accepted or refused. Either of the first two may be null.
struct TrigCase {
    const char* name;
    std::function<void(YtGraphData&)> setup;
    std::function<void(DlgTrigData&)> fill;
    Texts boxes;
    int result;
    std::function<void(const TriggerData&)> check;
};

void RunTrig(const TrigCase& c)
{
    SCOPED_TRACE(c.name);
    YtGraphData data;
    if (c.setup) c.setup(data);
    DlgTrigData dlg(&data);
    Texts boxes;
    // The wrapper is needed because `fill` may be empty, and calling an empty std::function
    // throws.
    int r = RunDialog<DlgTrigData>(dlg, "DlgTrigData", [&](DlgTrigData& d) { if (c.fill) c.fill(d); }, boxes, c.boxes);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(r, c.result);
    if (c.check) c.check(*data.Trigger);
}

// Compares with the defaults of a new TriggerData. It serves the refused cases and also the plain
// OK on defaults, which must store the same values again.
void Untouched(const TriggerData& t)
{
    EXPECT_FALSE(t.Enabled);
    EXPECT_EQ(t.ChannelId, -1);
    EXPECT_EQ(t.Level, 0.0);
    EXPECT_EQ(t.Delay, 0.0);
    EXPECT_EQ(t.RecTime, 0.0);
}
}  // namespace

// The level is checked before the channel: with "1,5" typed and no channel chosen, only the
// level's box is expected. The recording time's upper limit is not fixed but the set's TimeTotal:
// 101 is refused against the default 100, and a stored 50 is refused once the total is 20, yet
// stays 50 in the data.
TEST(TriggerDialog, ChecksAndStores)
{
    const TrigCase cases[] = {
        {"defaults again", nullptr, nullptr, {}, 1, Untouched},
        {"enabled without channel",
         nullptr, [](DlgTrigData& d) { d.checkbox_Enabled->SetChecked(true); },
         {"Error|Trigger enabled but no channel selected\r\n"}, 0, Untouched},
        {"a bad level comes first",
         nullptr, [](DlgTrigData& d) { d.checkbox_Enabled->SetChecked(true); d.floatedit_Level->SetText("1,5"); },
         {"Error|Level:\r\n\"1,5\" is not a valid number\r\n"}, 0, Untouched},
        {"delay limits", nullptr, [](DlgTrigData& d) { d.floatedit_Delay->SetText("-600.5"); },
         {"Error|Delay:\r\n-600.5 is out of range\r\nValid range is: -6.00E+02 to 6.00E+02\r\n"}, 0, Untouched},
        {"recording time up to the total time", nullptr, [](DlgTrigData& d) { d.floatedit_RecTime->SetText("101"); },
         {"Error|RecTime:\r\n101 is out of range\r\nValid range is: 0.00E+00 to 1.00E+02\r\n"}, 0, Untouched},
        {"stored recording time beyond a lowered total",
         [](YtGraphData& y) { y.Trigger->RecTime = 50; y.TimeTotal = 20; }, nullptr,
         {"Error|RecTime:\r\n5.00E+01 is out of range\r\nValid range is: 0.00E+00 to 2.00E+01\r\n"}, 0,
         [](const TriggerData& t) { EXPECT_EQ(t.RecTime, 50.0); }},
        {"undefined channel warns and is stored",
         nullptr,
         [](DlgTrigData& d) {
             d.checkbox_Enabled->SetChecked(true);
             // Channel 3 has no YData in a new set, so it is undefined. That brings a warning
             // rather than an error, and the result is still 1 with everything stored.
             d.optb_Channel3->SetChecked(true);
             d.combo_Slope->SetSelected(1);
             d.floatedit_Level->SetText("2.5");
             // Exactly the lower delay limit, and below it exactly the total time of 100: both
             // ends belong to the valid range.
             d.floatedit_Delay->SetText("-600");
             d.floatedit_RecTime->SetText("100");
         },
         {"Warning|Selected trigger channel ist not defined"}, 1,
         [](const TriggerData& t) {
             EXPECT_TRUE(t.Enabled);
             EXPECT_EQ(t.ChannelId, 3);
             EXPECT_EQ(t.Slope, 1);
             EXPECT_EQ(t.Level, 2.5);
             EXPECT_EQ(t.Delay, -600.0);
             EXPECT_EQ(t.RecTime, 100.0);
         }},
        {"disabled keeps the chosen channel",
         [](YtGraphData& y) {
             // Gives channel 2 a data item, which makes it defined, so no warning box is expected.
             y.Desc[2]->YData = "p";
             y.Trigger->Enabled = true;
             y.Trigger->ChannelId = 2;
         },
         [](DlgTrigData& d) {
             // Unticks the box that was filled from Enabled = true. The click event has to run
             // here, as the channel buttons are expected to be disabled while keeping their
             // choice.
             ClickBox(*d.checkbox_Enabled);
             EXPECT_FALSE(d.optb_Channel2->GetEnabled());
             EXPECT_TRUE(d.optb_Channel2->GetChecked());
         },
         {}, 1,
         [](const TriggerData& t) {
             EXPECT_FALSE(t.Enabled);
             EXPECT_EQ(t.ChannelId, 2);
         }},
    };
    for (const auto& c : cases) RunTrig(c);
}

// A caption depends on the data item first: with an item the title is shown, or "No title" if it
// is empty; without an item it is "Not defined", even for channel 2, which has a title.
TEST(TriggerDialog, FillsCaptionsStatesAndFields)
{
    YtGraphData data;
    data.Desc[0]->YData = "a";
    data.Desc[0]->Title = "Speed";
    data.Desc[1]->YData = "b";
    data.Desc[2]->Title = "no data point";
    data.Trigger->ChannelId = 1;
    data.Trigger->Slope = 1;
    data.Trigger->Level = 12.345678;
    data.Trigger->Delay = -0.5;
    DlgTrigData dlg(&data);
    Texts captions, fields, boxes;
    // This and the other start values differ from what is expected below, so the checks fail if
    // the dialog's callback never runs.
    bool enabled = true;
    WColor colour1 = 0;
    int slope = -1;
    std::vector<bool> checked;
    RunDialog<DlgTrigData>(dlg, "DlgTrigData", [&](DlgTrigData& d) {
        for (auto* b : {d.optb_Channel0, d.optb_Channel1, d.optb_Channel2, d.optb_Channel3, d.optb_Channel4,
                        d.optb_Channel5}) {
            captions.push_back(b->GetText().str());
            checked.push_back(b->GetChecked());
        }
        colour1 = wlib::GetCaptionColor(*d.optb_Channel1);
        EXPECT_EQ(d.GetText(), "Trigger settings");
        // True if even one of the three is enabled, so the check below requires all of them to be
        // disabled while the trigger is off.
        enabled = d.floatedit_Level->GetEnabled() || d.combo_Slope->GetEnabled() || d.optb_Channel0->GetEnabled();
        slope = d.combo_Slope->GetSelected();
        for (auto* f : {d.floatedit_Level, d.floatedit_Delay, d.floatedit_RecTime}) fields.push_back(f->GetText().str());
        ClickBox(*d.checkbox_Enabled);
        EXPECT_TRUE(d.floatedit_Level->GetEnabled());
        EXPECT_TRUE(d.optb_Channel5->GetEnabled());
        // The second click takes the tick away again, so OK runs with the trigger off, as it was
        // loaded.
        ClickBox(*d.checkbox_Enabled);
    }, boxes);
    EXPECT_EQ(captions, (Texts{"Speed", "No title", "Not defined", "Not defined", "Not defined", "Not defined"}));
    EXPECT_EQ(checked, (std::vector<bool>{false, true, false, false, false, false}));
    EXPECT_EQ(colour1, WRGB(128, 0, 0));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(slope, 1);
    // The level has four decimals and the two times have two: 12.345678 is 1.2345678E+01 and
    // rounds to 1.2346E+01.
    EXPECT_EQ(fields, (Texts{"1.2346E+01", "-5.00E-01", "0.00E+00"}));
}
