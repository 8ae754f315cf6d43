// The definition dialog in its two uses: filling, Clear, the colour choice,
// the order of the checks with their exact texts, and the edited copy.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "v560term/graphs/DlgGraphDef.h"
#include "v560term/graphs/graphdata.h"
#include "wlib/colors.h"
#include "wlib/testing.h"

using wlib::testing::DialogScript;

namespace {
using Texts = std::vector<std::string>;

// Runs the dialog with act inside its modal loop; every box in expected
// ("Caption|Text") must come, in order, and no other.
int RunDef(DlgGraphDef& dlg, const std::function<void(DlgGraphDef&)>& act, const Texts& expected)
{
    // The application object is set up before any window is created.
    wlib::testing::App();
    // Failures noticed by the test support are reported as failures of the running test.
    wlib::testing::SetFailureReporter([](const WString& m) { ADD_FAILURE() << m.str(); });
    DialogScript script;
    for (const auto& e : expected) {
        // The split is at the first bar, so the text of a box may itself contain one.
        const size_t bar = e.find('|');
        script.ExpectBox(WString(e.substr(0, bar)), WString(e.substr(bar + 1)));
    }
    script.OnDialog("DlgGraphDef", [&](WDialog& d) {
        auto& self = static_cast<DlgGraphDef&>(d);
        act(self);
        // A refused OK leaves the dialog open. Without this Cancel the modal loop would not end
        // and the test would hang.
        if (self.GetVisible()) self.cb_Cancel->Click();
    });
    // Create returns after the dialog has closed, so the expected boxes and the handler have to be
    // in place before this call.
    EXPECT_TRUE(dlg.Create(nullptr));
    Texts seen;
    for (const auto& b : script.Boxes()) seen.push_back(b.Caption.str() + "|" + b.Text.str());
    // Comparing the whole list catches a missing box, a surplus one and a wrong order alike.
    EXPECT_EQ(seen, expected);
    return dlg.GetResult();
}

// Replaces the colour dialog by a function for the lifetime of the object. The destructor puts the
// earlier hook back, so it is restored however the block is left.
struct ColourChoice {
    explicit ColourChoice(std::function<bool(WColor&)> fn) { Old = WColorDialog::SetTestHook(std::move(fn)); }
    ~ColourChoice() { WColorDialog::SetTestHook(Old); }
    WColorDialog::Hook Old;
};

// Takes texts and not numbers so that invalid input can be entered too. The order is that of the
// six values in the case table: minimum, maximum and divisions of x, then of y.
void SetXY(DlgGraphDef& d, const char* xmin, const char* xmax, const char* xdiv, const char* ymin, const char* ymax,
           const char* ydiv)
{
    d.floatedit_XMin->SetText(xmin);
    d.floatedit_XMax->SetText(xmax);
    d.numedit_XDiv->SetText(xdiv);
    d.floatedit_YMin->SetText(ymin);
    d.floatedit_YMax->SetText(ymax);
    d.numedit_YDiv->SetText(ydiv);
}
}  // namespace

TEST(GraphDefDialog, XYChecksStopAtTheFirstFailure)
{
    // The six fields are checked first, then XMin against XMax, then YMin against YMax, and the
    // first failure ends the checks. With "x" and 5 > 1 on the y axis, the box for XMin is the
    // only one. The range texts differ in their decimals, five for x and seven for y.
    struct Case { const char* v[6]; Texts boxes; } cases[] = {
        {{"0", "1", "10", "0", "1", "10"}, {}},
        {{"1", "1", "10", "0", "1", "10"}, {"Error|XMin >= XMax"}},
        {{"0", "1", "10", "2", "2", "10"}, {"Error|YMin >= YMax"}},
        {{"x", "1", "10", "5", "1", "10"}, {"Error|XMin:\"x\" is not a valid number\r\n"}},
        {{"2e12", "1", "10", "0", "1", "10"},
         {"Error|XMin:2e12 is out of range\r\nValid range is: -1.00000E+12 to 1.00000E+12\r\n"}},
        {{"0", "1", "10", "0", "2e12", "10"},
         {"Error|YMax:2e12 is out of range\r\nValid range is: -1.0000000E+12 to 1.0000000E+12\r\n"}},
        {{"0", "1", "0", "0", "1", "10"}, {"Error|XDiv:0 is out of range\r\nValid range is: 1 to 20\r\n"}},
        {{"0", "1", "10", "0", "1", "21"}, {"Error|YDiv:21 is out of range\r\nValid range is: 1 to 20\r\n"}},
        {{"5", "1", "10", "0", "x", "10"}, {"Error|YMax:\"x\" is not a valid number\r\n"}},   // numbers before limits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v[0] + std::string(" ") + c.v[4]);
        XYGraphDesc desc;
        DlgGraphDef dlg(desc);
        int r = RunDef(dlg, [&](DlgGraphDef& d) {
            SetXY(d, c.v[0], c.v[1], c.v[2], c.v[3], c.v[4], c.v[5]);
            d.cb_Ok->Click();
        }, c.boxes);
        // A case without boxes is accepted and gives 1. In the others the dialog stayed open, and
        // RunDef cancelled it, which gives 0.
        EXPECT_EQ(r, c.boxes.empty() ? 1 : 0);
    }
}

TEST(GraphDefDialog, CorrectedFieldThenTheNextCheck)
{
    XYGraphDesc desc;
    DlgGraphDef dlg(desc);
    int r = RunDef(dlg, [](DlgGraphDef& d) {
        // Two faults at once: XMin is no number and YMin 3 lies above YMax 2. The first OK reports
        // XMin, the second YMin >= YMax, and the third passes with -2.5.
        SetXY(d, "bad", "1", "10", "3", "2", "10");
        d.cb_Ok->Click();
        d.floatedit_XMin->SetText("0");
        d.cb_Ok->Click();
        d.floatedit_YMin->SetText("-2.5");
        d.textb_XData->SetText("x");
        d.textb_YData->SetText("y");
        d.textb_Title->SetText("Path");
        d.cb_Ok->Click();
    }, {"Error|XMin:\"bad\" is not a valid number\r\n", "Error|YMin >= YMax"});
    EXPECT_EQ(r, 1);
    const XYGraphDesc& e = *dlg.GetXYDesc();
    EXPECT_EQ(e.Title, "Path");
    EXPECT_EQ(e.YMin, -2.5);
    EXPECT_EQ(e.YMax, 2.0);
    EXPECT_TRUE(e.IsDefined());
    // The dialog was built on an x-y descriptor, so there is no y-t copy to return.
    EXPECT_EQ(dlg.GetYtDesc(), nullptr);
}

TEST(GraphDefDialog, YtUseFillsOnlyTheYAxis)
{
    YtGraphDesc desc(4);
    desc.Title = "Temp";
    desc.YDesc = "degC";
    desc.YMin = -12.5;
    desc.YMax = 1234.5678;
    desc.YDiv = 25;   // beyond its field's range (an edited file): shown, refused on OK
    desc.YData = "t";
    desc.Visible = true;
    DlgGraphDef dlg(desc);
    Texts shown;
    std::vector<bool> xEnabled;
    // Preset to a value other than the expected colour, so the check fails if the handler does not
    // run.
    WColor fill = 1;
    int r = RunDef(dlg, [&](DlgGraphDef& d) {
        EXPECT_EQ(d.GetText(), "Define diagram");
        // The last three are fields of the x axis, which have to be empty in this use.
        for (WWindow* w : std::initializer_list<WWindow*>{d.textb_Title, d.textb_YDesc, d.floatedit_YMin,
                                                          d.floatedit_YMax, d.numedit_YDiv, d.textb_YData,
                                                          d.textb_XDesc, d.floatedit_XMin, d.numedit_XDiv})
            shown.push_back(w->GetText().str());
        for (WWindow* w : std::initializer_list<WWindow*>{d.textb_XDesc, d.floatedit_XMin, d.floatedit_XMax,
                                                          d.numedit_XDiv, d.textb_XData})
            xEnabled.push_back(w->GetEnabled());
        fill = wlib::GetFillColor(*d.textb_Color);
        // The sample shows the colour over a swatch of at least 10 x 12 pixels.
        wlib::testing::Image img = wlib::testing::Grab(d);
        int swatch = 0;
        for (int y = 0; y < img.Height(); ++y)
            for (int x = 0; x < img.Width(); ++x) swatch += img.Pixel(x, y) == WRGB(128, 0, 0);
        // 120 is 10 times 12. The pixels are counted over the whole dialog, so the place of the
        // swatch does not matter.
        EXPECT_GE(swatch, 120);
        // Two characters are enough for the largest accepted value, 20, and still let the 25 be
        // shown.
        EXPECT_EQ(d.numedit_YDiv->GetTextLimit(), 2);
        EXPECT_EQ(d.numedit_XDiv->GetTextLimit(), 2);
        d.cb_Ok->Click();
    }, {"Error|YDiv:25 is out of range\r\nValid range is: 1 to 20\r\n"});
    // The one OK was refused for the 25 divisions, so the dialog ended by Cancel.
    EXPECT_EQ(r, 0);
    // The limits are shown with seven decimals: 1234.5678 becomes 1.2345678E+03 without losing a
    // digit.
    EXPECT_EQ(shown, (Texts{"Temp", "degC", "-1.2500000E+01", "1.2345678E+03", "25", "t", "", "", ""}));
    EXPECT_EQ(xEnabled, (std::vector<bool>(5, false)));
    EXPECT_EQ(fill, WRGB(128, 0, 0));
}

TEST(GraphDefDialog, ClearAndColour)
{
    // The three blocks share this descriptor. The second still finds the title "Old" after the
    // first has cleared and confirmed, so the dialog works on a copy.
    YtGraphDesc desc(3);
    desc.Title = "Old";
    desc.YMin = 5;
    desc.YMax = 7;
    desc.YDiv = 3;
    desc.YData = "d";
    desc.Visible = true;
    {
        // Clear then OK: empty texts, 0.0 and 1.0, 10 divisions; the colour stays.
        DlgGraphDef dlg(desc);
        Texts xShown;
        int r = RunDef(dlg, [&](DlgGraphDef& d) {
            d.cb_Clear->Click();
            // XMin is read as well to show that Clear puts no number into the unused x axis.
            xShown = {d.floatedit_XMin->GetText().str(), d.floatedit_YMin->GetText().str(),
                      d.floatedit_YMax->GetText().str(), d.numedit_YDiv->GetText().str()};
            d.cb_Ok->Click();
        }, {});
        EXPECT_EQ(r, 1);
        EXPECT_EQ(xShown, (Texts{"", "0.0000000E+00", "1.0000000E+00", "10"}));
        const YtGraphDesc& e = *dlg.GetYtDesc();
        EXPECT_EQ(e.Title, "");
        EXPECT_EQ(e.YData, "");
        EXPECT_EQ(e.YMin, 0.0);
        EXPECT_EQ(e.YMax, 1.0);
        EXPECT_EQ(e.YDiv, 10);
        EXPECT_EQ(e.Color, WRGB(0, 0, 255));
        EXPECT_TRUE(e.Visible);   // never touched
    }
    {
        // A chosen colour is taken on OK; the dialog is preset with the shown one.
        WColor preset = 0;
        ColourChoice choice([&](WColor& c) {
            // The incoming colour has to be saved before it is overwritten, as the same reference
            // carries the preset in and the choice out.
            preset = c;
            c = WRGB(0, 128, 128);
            return true;
        });
        DlgGraphDef dlg(desc);
        EXPECT_EQ(RunDef(dlg, [](DlgGraphDef& d) { d.cb_ChangeColor->Click(); d.cb_Ok->Click(); }, {}), 1);
        EXPECT_EQ(preset, WRGB(0, 0, 255));
        EXPECT_EQ(dlg.GetYtDesc()->Color, WRGB(0, 128, 128));
        EXPECT_EQ(dlg.GetYtDesc()->Title, "Old");
    }
    {
        // A cancelled colour choice changes nothing.
        ColourChoice choice([](WColor& c) {
            // The hook changes the colour and then reports a cancel, so the test fails if the
            // dialog takes the value without looking at the result.
            c = WRGB(1, 2, 3);
            return false;
        });
        DlgGraphDef dlg(desc);
        EXPECT_EQ(RunDef(dlg, [](DlgGraphDef& d) { d.cb_ChangeColor->Click(); d.cb_Ok->Click(); }, {}), 1);
        EXPECT_EQ(dlg.GetYtDesc()->Color, WRGB(0, 0, 255));
    }
}
