// The y-t drawing on an off-screen bitmap, probed pixel by pixel: a constant
// curve on the row its scale gives, in its palette colour; the light grey grid
// on white; the dashed trigger level; the vertical orientation; the scroll
// figures of the defaults; and hostile settings that must still end quickly.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "testutil.h"
#include "v560term/graphs/ytview.h"
#include "wlib/testing.h"

namespace {
constexpr WColor White = WRGB(255, 255, 255);
constexpr WColor Grey = WRGB(192, 192, 192);
constexpr WColor DarkBlue = WRGB(0, 0, 128);
constexpr WColor DarkRed = WRGB(128, 0, 0);

class View : public ::testing::Test {
protected:
    void SetUp() override
    {
        wlib::testing::App();
        S.SetData(&Data);
        Data.Desc[0]->YData = "a";
        Data.Desc[1]->YData = "b";
    }
    void Apply()
    {
        S.ApplyTimes(true);
        S.ApplyTrigger(true);
    }
    // Paints with the view at the newest samples.
    WString Paint(WBitmap& bmp, bool horizontal)
    {
        P.S = &S;
        P.D = &Data;
        P.Styles = &Styles;
        P.PageSamples = PageSamplesFor(S.TimePerPage, S.CycleTime);
        YtScroll sc = ComputeScroll(S.BufSize, P.PageSamples, S.HeldCount, 1 << 30);   // at the end
        P.MaxStart = sc.MaxStart;
        P.Start = sc.Enabled ? FirstVisibleSample(sc.Position, sc.ScrollRange, sc.MaxStart) : 0;
        WCanvas c(bmp);
        return PaintYtGraph(c, bmp.GetWidth(), bmp.GetHeight(), horizontal, P);
    }
    YtGraphData Data;
    YtSamples S;
    CurveStyles Styles;
    YtPaint P;
};
}  // namespace

TEST(ViewFigures, ScrollOfTheDefaults)
{
    const uint32_t page = PageSamplesFor(10.0, 0.1);
    EXPECT_EQ(page, 101u);
    YtScroll s = ComputeScroll(1000, page, 0, 0);
    EXPECT_TRUE(s.Enabled);
    EXPECT_EQ(s.MaxStart, 899);
    EXPECT_EQ(s.ScrollRange, 899);
    EXPECT_EQ(s.Position, 899);   // no samples yet: at the end
    EXPECT_EQ(s.Page, 90);
    EXPECT_EQ(s.Line, 100);       // trunc(899 * 101 / 900)
    EXPECT_EQ(FirstVisibleSample(s.Position, s.ScrollRange, s.MaxStart), 900u);
    EXPECT_EQ(FirstVisibleSample(0, s.ScrollRange, s.MaxStart), 0u);
    EXPECT_EQ(ComputeScroll(1000, page, 5, 300).Position, 300);   // kept while samples are held

    struct Case { uint32_t buf, page; int32_t maxStart, range; bool enabled; } cases[] = {
        {100, 101, 0, 1, false},                 // one page holds the ring
        {102, 101, 1, 1, true},
        {1000000, 101, 999899, 62493, true},     // trunc(999899 / ceil(999899 / 65000))
        {65100, 101, 64999, 64999, true},
        {65101, 101, 65000, 65000, true},
        {130102, 101, 130001, 43333, true},
    };
    for (const auto& c : cases) {
        YtScroll r = ComputeScroll(c.buf, c.page, 1, 0);
        EXPECT_EQ(r.MaxStart, c.maxStart) << c.buf;
        EXPECT_EQ(r.ScrollRange, c.range) << c.buf;
        EXPECT_EQ(r.Enabled, c.enabled) << c.buf;
    }
}

TEST(ViewFigures, RulerLabelsAndPixels)
{
    EXPECT_EQ(RulerLabel(1.0), "1.0000E+00");
    EXPECT_EQ(RulerLabel(0.00025), "2.5000E-04");
    EXPECT_EQ(RulerLabel(-12345.678), "-1.2346E+04");
    EXPECT_EQ(ToPixel(12.9), 12);
    EXPECT_EQ(ToPixel(-12.9), -12);
    EXPECT_EQ(ToPixel(1e300), 1000000);
    EXPECT_EQ(ToPixel(-std::numeric_limits<double>::infinity()), -1000000);
    EXPECT_EQ(ToPixel(std::nan("")), -1000000);
}

TEST_F(View, ConstantCurveOnItsRowOverALightGreyGrid)
{
    Apply();
    for (int i = 0; i < 200; ++i) S.AddDataLine("0.5;0.75");
    P.Checked[0] = P.Checked[1] = true;
    WBitmap bmp(400, 300);
    EXPECT_EQ(Paint(bmp, true), "t - 0.00 s");
    // Rows: (H - 30) - trunc(v * (H - 60)) with H 300: 0.5 -> 150, 0.75 -> 90, 0.1 -> 246.
    for (int x : {30, 150, 250, 390}) {
        EXPECT_EQ(bmp.Pixel(x, 150), DarkBlue) << x;
        EXPECT_EQ(bmp.Pixel(x, 90), DarkRed) << x;
    }
    EXPECT_EQ(bmp.Pixel(30, 246), Grey);    // value grid
    EXPECT_EQ(bmp.Pixel(30, 30), Grey);     // the closing line at the top of the plot
    EXPECT_EQ(bmp.Pixel(30, 200), White);
    // Time grid: t0 = 19.9 s, so the divisions fall 0.9 s, 1.9 s, ... before the newest edge.
    // In doubles 199 x 0.1 - 19 is a hair above 0.9, so the line of 1.9 s lands on 323.
    EXPECT_EQ(bmp.Pixel(323, 200), Grey);
    EXPECT_EQ(bmp.Pixel(325, 200), White);

    P.Checked[1] = false;   // a cleared box hides the curve; its samples stay
    WBitmap again(400, 300);
    Paint(again, true);
    EXPECT_EQ(again.Pixel(150, 90), White);
    EXPECT_EQ(S.Buffers[1]->GetCount(), 200u);
}

TEST_F(View, DashedTriggerLevelInTheChannelColour)
{
    Data.Trigger->Enabled = true;
    Data.Trigger->ChannelId = 1;
    Data.Trigger->Level = 0.25;
    Apply();
    S.SetTrigState(YtSamples::StateManTriggered);
    WBitmap bmp(400, 300);
    Paint(bmp, true);
    // Row of the level: 270 - trunc(0.25 * 240) = 210.
    int red = 0, white = 0;
    for (int x = 0; x < 300; ++x) {
        const WColor c = bmp.Pixel(x, 210);
        if (c == DarkRed) ++red;
        else if (c == White) ++white;
    }
    EXPECT_GT(red, 60);
    EXPECT_GT(white, 60);   // gaps between the dashes
    EXPECT_EQ(bmp.Pixel(100, 211), White);
}

TEST_F(View, WaitingTriggerShowsOnlyTheNewestPoint)
{
    Data.Trigger->Enabled = true;
    Data.Trigger->ChannelId = 0;
    Data.Trigger->Level = 5;
    Apply();
    for (int i = 0; i < 50; ++i) S.AddDataLine("0.55");
    P.Checked[0] = true;
    WBitmap bmp(400, 300);
    Paint(bmp, true);
    EXPECT_EQ(bmp.Pixel(300, 138), White);   // 270 - trunc(0.55 * 240)
    S.SetTrigState(YtSamples::StateManTriggered);
    WBitmap shown(400, 300);
    Paint(shown, true);
    EXPECT_EQ(shown.Pixel(300, 138), DarkBlue);
}

TEST_F(View, VerticalOrientation)
{
    Data.TimeTotal = 10;   // one page: margin and markers at the newest edge
    Apply();
    for (int i = 0; i < 150; ++i) S.AddDataLine("0.5");
    P.Checked[0] = true;
    WBitmap bmp(300, 400);
    Paint(bmp, false);
    // Column: 30 + trunc(0.5 * (W - 60)) = 150; the time runs down to L = 400 - 25.
    for (int y : {40, 200, 300}) EXPECT_EQ(bmp.Pixel(150, y), DarkBlue) << y;
    EXPECT_EQ(bmp.Pixel(100, 376), WRGB(0, 0, 0));   // the margin line at L + 1
    EXPECT_EQ(bmp.Pixel(270, 200), Grey);            // the closing value line at W - 30
    EXPECT_EQ(bmp.Pixel(200, 200), White);
}

TEST_F(View, RulerAtTheLeftAndAtTheTop)
{
    Data.Desc[0]->YDesc = "volts";
    Apply();
    P.S = &S;
    P.D = &Data;
    P.Styles = &Styles;
    const WColor face = WRGB(240, 240, 240);
    WBitmap left(100, 300);
    {
        WCanvas c(left);
        PaintYtRuler(c, 100, 300, true, P, face);
    }
    EXPECT_EQ(left.Pixel(90, 100), DarkBlue);   // axis at w - 10
    EXPECT_EQ(left.Pixel(85, 270), DarkBlue);   // tick of the minimum
    EXPECT_EQ(left.Pixel(85, 271), face);
    WBitmap top(400, 50);
    {
        WCanvas c(top);
        PaintYtRuler(c, 400, 50, false, P, face);
    }
    EXPECT_EQ(top.Pixel(200, 40), DarkBlue);    // axis at h - 10
    EXPECT_EQ(top.Pixel(30, 43), DarkBlue);     // tick of the minimum
}

// The labels of the top ruler ("%1.4E", some 60 pixels each) stand apart at
// every width: the divisions are thinned by the labels' own width.
TEST_F(View, TopRulerLabelsNeverRunIntoEachOther)
{
    Data.Desc[0]->YMin = -1;
    Data.Desc[0]->YMax = 1;
    Data.Desc[0]->YDiv = 20;
    Apply();
    P.S = &S;
    P.D = &Data;
    P.Styles = &Styles;
    const WColor face = WRGB(240, 240, 240);
    for (int w : {180, 300, 500, 640, 997}) {
        WBitmap top(w, 50);
        int widest, fh;
        {
            WCanvas c(top);
            widest = std::max(c.TextWidth("-1.0000E+00"), c.TextWidth("-5.0000E-01"));
            fh = c.TextHeight();
            PaintYtRuler(c, w, 50, false, P, face);
        }
        // Columns of the label band that hold ink, joined over the small gaps
        // between the letters of one label.
        std::vector<std::pair<int, int>> labels;
        int blank = 99;
        for (int x = 0; x < w; ++x) {
            bool ink = false;
            for (int y = 50 - 12 - fh; y < 50 - 12; ++y) ink = ink || top.Pixel(x, y) != face;
            if (!ink) {
                ++blank;
                continue;
            }
            if (blank > 3) labels.push_back({x, x});
            labels.back().second = x;
            blank = 0;
        }
        EXPECT_GE(labels.size(), 2u) << w;
        for (auto [from, to] : labels) EXPECT_LE(to - from + 1, widest + 1) << w << " at " << from;
    }
}

// The labels of the left ruler stand apart at every height, down to the few
// pixels a small window leaves the graph: one that would run into the label
// below it is left out.
TEST_F(View, LeftRulerLabelsNeverRunIntoEachOther)
{
    Data.Desc[0]->YMin = 0;
    Data.Desc[0]->YMax = 1;
    Data.Desc[0]->YDiv = 10;
    Apply();
    P.S = &S;
    P.D = &Data;
    P.Styles = &Styles;
    const WColor face = WRGB(240, 240, 240);
    const int w = 100;
    for (int h : {40, 70, 100, 160, 300}) {
        WBitmap left(w, h);
        int fh;
        {
            WCanvas c(left);
            fh = c.TextHeight();
            PaintYtRuler(c, w, h, true, P, face);
        }
        // Rows of the label band that hold ink, joined over the small gaps
        // between the lines of one label's letters.
        std::vector<std::pair<int, int>> labels;
        int blank = 99;
        for (int y = 0; y < h; ++y) {
            bool ink = false;
            for (int x = 0; x < w - 27; ++x) ink = ink || left.Pixel(x, y) != face;
            if (!ink) {
                ++blank;
                continue;
            }
            if (blank > 1) labels.push_back({y, y});
            labels.back().second = y;
            blank = 0;
        }
        EXPECT_GE(labels.size(), 1u) << h;
        for (auto [from, to] : labels) EXPECT_LE(to - from + 1, fh) << h << " at " << from;
    }
}

TEST_F(View, HostileSettingsEndInBoundedTime)
{
    TempDir dir;
    WriteWholeFile(dir / "h.ini", "[YTGRAPH]\nCycleTime = 0\nTimePerSep = -1\nTimePerPage = 0\nTimeTotal = -5\n"
                                  "[YTGRAPH_0]\nYMin = 1\nYMax = 1\nYDiv = 2000000000\nYData = \"a\"\n");
    IniFile f(dir / "h.ini");
    ASSERT_TRUE(f.Read());
    Data.Load(f);
    Apply();
    for (int i = 0; i < 20; ++i) S.AddDataLine("-1e999");
    P.Checked[0] = true;
    const auto t0 = std::chrono::steady_clock::now();
    WBitmap a(400, 300);
    Paint(a, true);
    // The same with the model's own copies made hostile directly.
    S.CycleTime = 0;
    S.TimePerSep = 1e-300;
    S.TimePerPage = 1e300;
    Data.Desc[0]->YMin = Data.Desc[0]->YMax = 3;
    Data.Desc[0]->YDiv = 2000000000;
    for (bool horizontal : {true, false}) {
        for (int size : {400, 20, 0}) {
            WBitmap b(std::max(size, 1), std::max(size, 1));
            Paint(b, horizontal);
            WCanvas c(b);
            PaintYtRuler(c, size, size, horizontal, P, White);
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}
