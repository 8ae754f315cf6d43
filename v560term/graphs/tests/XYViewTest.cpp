// The x-y plot's figures worked out by hand: the marks of an axis in their four
// uses, the label formats, and the grid, polyline and scales probed in a bitmap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "v560term/base/format.h"
#include "v560term/graphs/xyview.h"
#include "wlib/testing.h"

namespace {
XYRange Range(double min, double max, int div) { return {min, max, (max - min) / (div < 2 ? 1 : div)}; }
}  // namespace

TEST(XYMarks, CountAndStepOfEachUse)
{
    struct Case {
        XYMarkUse use;
        XYRange r;
        int length;
        int count;
        double step;
    } cases[] = {
        // 0 to 1 in ten divisions on 400 pixels: 40 a division, eleven ticks 0.0 to 1.0.
        {XYMarkUse::XTicks, Range(0, 1, 10), 400, 11, 0.1},
        // On 300 pixels 30 a division is too close: halved once to 0.2, six ticks.
        {XYMarkUse::XTicks, Range(0, 1, 10), 300, 6, 0.2},
        // Four divisions of -1 to 1 on 100 pixels: halved to two, the step 1.0, three ticks -1, 0, 1.
        {XYMarkUse::XTicks, Range(-1, 1, 4), 100, 3, 1.0},
        // One division: the count 1 and one more for the end, 0 and 1.
        {XYMarkUse::XTicks, Range(0, 1, 1), 400, 2, 1.0},
        // No room at all: halved until two, then one more.
        {XYMarkUse::XTicks, Range(0, 1, 10), 0, 3, 0.4},
        // y: the spacing is 1.5 x 13 = 19.5; 200 / 10 = 20 keeps ten divisions.
        {XYMarkUse::YTicks, Range(0, 1, 10), 200, 11, 0.1},
        {XYMarkUse::YTicks, Range(0, 1, 10), 150, 6, 0.2},
        {XYMarkUse::VerticalGrid, Range(0, 1, 10), 200, 6, 0.2},
        {XYMarkUse::HorizontalGrid, Range(0, 1, 10), 100, 6, 0.2},
        // Inverted limits: abs (span) / step is -10, so the count starts at 1, and
        // 1 x -0.1 + 1 < 0 x tolerance fails: one mark.
        {XYMarkUse::YTicks, Range(1, 0, 10), 400, 1, -0.1},
        // A flat range and broken limits give no marks, whatever the length.
        {XYMarkUse::XTicks, Range(5, 5, 10), 400, 0, 0.0},
        {XYMarkUse::HorizontalGrid, Range(0, std::numeric_limits<double>::infinity(), 10), 400, 0, 0.0},
        {XYMarkUse::YTicks, Range(0, std::nan(""), 10), 400, 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.use)) + " " + std::to_string(c.r.Min) + ".." + std::to_string(c.r.Max) +
                     " on " + std::to_string(c.length));
        const XYMarks m = ComputeMarks(c.use, c.r, c.length, 13);
        EXPECT_EQ(m.Count, c.count);
        if (c.count > 0) {
            EXPECT_DOUBLE_EQ(m.Step, c.step);
        }
    }
}

TEST(XYMarks, LabelFormatsByTheLargerLimit)
{
    struct Case {
        double min, max;
        const char* format;
    } cases[] = {
        {0, 1, "%6.2f"},      {0, 1000, "%6.2f"},   {0, 1000.5, "%4.2E"}, {-2000, 1, "%4.2E"},
        {0, 0, "%4.2E"},      {0.0001, 0.0005, "%4.2E"}, {0.001, 0.002, "%6.2f"}, {-0.5, 0.0001, "%6.2f"},
    };
    for (const auto& c : cases) EXPECT_STREQ(XYLabelFormat(Range(c.min, c.max, 10)), c.format) << c.min << " " << c.max;
    EXPECT_EQ(FormatStr("%6.2f", 0.2), "  0.20");
    EXPECT_EQ(FormatStr("%4.2E", 1500.0), "1.50E+03");
}

class XYPainting : public ::testing::Test {
protected:
    void SetUp() override
    {
        wlib::testing::App();
        Data.Desc[0]->XData = "x";
        Data.Desc[0]->YData = "y";
        Data.Desc[0]->Color = Red;
        P.D = &Data;
        P.Buffers[0] = &Buf;
        P.Checked[0] = true;
        P.FontHeight = 13;
        P.PlotW = 200;
        P.PlotH = 100;
        P.YScaleWidth = 40;
    }
    static constexpr WColor Red = WRGB(255, 0, 0);
    static constexpr WColor Grey = WRGB(192, 192, 192);
    XYGraphData Data;
    XYBuffer Buf{500, false};
    XYPaint P;
};

TEST_F(XYPainting, GridAndOneSegment)
{
    WBitmap one(200, 100);
    Buf.Add("0.25", "0.25");
    {
        WCanvas c(one);
        PaintXYPlot(c, 200, 100, P);
    }
    // One pair draws no curve; the grid (every 0.2: x 39, 79, ..., y 99, 79, 59, 38, 18) does.
    EXPECT_EQ(one.Pixel(50, 75), WRGB(255, 255, 255));
    EXPECT_EQ(one.Pixel(39, 10), Grey);
    EXPECT_EQ(one.Pixel(40, 10), WRGB(255, 255, 255));
    EXPECT_EQ(one.Pixel(10, 38), Grey);   // 1 - 3 x 0.2 is a little below 0.4: the line at 38, not 39
    EXPECT_EQ(one.Pixel(10, 39), WRGB(255, 255, 255));

    // (0.25, 0.25) to (0.75, 0.75): from (50, 75) to (150, 25).
    Buf.Add("0.75", "0.75");
    WBitmap two(200, 100);
    {
        WCanvas c(two);
        PaintXYPlot(c, 200, 100, P);
    }
    // The painter may place a pixel of the line one row off where the line
    // crosses between rows; the column holds it within one row of the ideal.
    auto redNear = [&](int x, int y) {
        return two.Pixel(x, y - 1) == Red || two.Pixel(x, y) == Red || two.Pixel(x, y + 1) == Red;
    };
    for (auto [x, y] : {std::pair{50, 75}, {70, 65}, {100, 50}, {130, 35}}) EXPECT_TRUE(redNear(x, y)) << x;
    EXPECT_EQ(two.Pixel(100, 55), WRGB(255, 255, 255));
    EXPECT_EQ(two.Pixel(160, 20), WRGB(255, 255, 255));   // the line ends at (150, 25)

    // Unchecked: the grid stays, the curve goes.
    P.Checked[0] = false;
    WBitmap hidden(200, 100);
    {
        WCanvas c(hidden);
        PaintXYPlot(c, 200, 100, P);
    }
    EXPECT_EQ(hidden.Pixel(100, 50), WRGB(255, 255, 255));
    EXPECT_EQ(hidden.Pixel(39, 10), Grey);
}

TEST_F(XYPainting, HostileValuesAndFlatLimitsStayInBounds)
{
    for (const char* x : {"1e300", "-1e300", "-1e999", "abc", "1e-300"}) Buf.Add(x, x);
    Data.Desc[0]->XMin = 3;
    Data.Desc[0]->XMax = 3;   // flat: no curve, no vertical grid
    WBitmap b(200, 100);
    {
        WCanvas c(b);
        PaintXYPlot(c, 200, 100, P);
        PaintXScale(c, 200, P);
        PaintYScale(c, 60, P);
    }
    EXPECT_EQ(b.Pixel(39, 10), WRGB(255, 255, 255));
    Data.Desc[0]->XMax = 4;
    WBitmap wild(200, 100);
    {
        WCanvas c(wild);
        PaintXYPlot(c, 200, 100, P);
    }
    SUCCEED();
}

TEST_F(XYPainting, ScalesDrawAxisTicksAndDescriptions)
{
    Data.Desc[0]->XDesc = "Position";
    // The x scale: the axis from x 55 (40 + 15) along 200 pixels, ticks every 40 pixels down to y 5.
    WBitmap xs(300, 30);
    {
        WCanvas c(xs);
        PaintXScale(c, 300, P);
    }
    EXPECT_EQ(xs.Pixel(55, 0), Red);
    EXPECT_EQ(xs.Pixel(254, 0), Red);
    EXPECT_EQ(xs.Pixel(95, 3), Red);    // the tick of 0.2 at 55 + 40
    EXPECT_EQ(xs.Pixel(96, 3), WRGB(255, 255, 255));
    // Wide labels are drawn unclipped beyond their 40-pixel rectangle: the last
    // tick's label "2.00E+03", centred on 255 - 10, reaches past 265.
    Data.Desc[0]->XMin = -2000;
    Data.Desc[0]->XMax = 2000;
    P.XFormat = "%4.2E";
    WBitmap wide(300, 30);
    {
        WCanvas c(wide);
        PaintXScale(c, 300, P);
    }
    int beyond = 0;
    for (int x = 266; x < 280; ++x)
        for (int y = 8; y < 8 + P.FontHeight; ++y) beyond += wide.Pixel(x, y) != WRGB(255, 255, 255);
    EXPECT_GT(beyond, 0);
    Data.Desc[0]->XMin = 0;
    Data.Desc[0]->XMax = 1;

    // The y scale: the axis at the right edge from 25 down 100 pixels; ticks every 0.2 (20 pixels
    // apart on 100), that of 0.4 at 25 + 60.
    WBitmap ys(60, 140);
    {
        WCanvas c(ys);
        PaintYScale(c, 60, P);
    }
    EXPECT_EQ(ys.Pixel(59, 25), Red);
    EXPECT_EQ(ys.Pixel(59, 124), Red);
    EXPECT_EQ(ys.Pixel(57, 85), Red);
    EXPECT_EQ(ys.Pixel(57, 86), WRGB(255, 255, 255));
}
