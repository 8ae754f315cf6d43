/*
 * Turns a diagram's limits and divisions into a range, the range into evenly spaced marks, and the
 * marks into grid lines and labelled ticks on a canvas. The grid and both scales follow the
 * diagram picked by ScaleDiagram, while each curve is scaled to its own limits. The scales place
 * their ticks for PlotW and PlotH, so these have to match the w and h given to PaintXYPlot for
 * ticks and grid to line up.
 */
#include "v560term/graphs/xyview.h"

#include <algorithm>
#include <cmath>

#include "v560term/base/format.h"
#include "v560term/graphs/ytview.h"

namespace {
// More marks than this never fit on a screen; the bound also keeps a hostile
// range from building a long loop before the halving starts.
constexpr double MaxMarks = 100000.0;

// A range the marks and pixels can be computed on.
bool Usable(const XYRange& r)
{
    // Equal limits or a zero Step would divide by zero in the count rules and pixel formulas.
    // Finite limits too far apart overflow to an infinite Step and are rejected by that.
    return std::isfinite(r.Min) && std::isfinite(r.Max) && std::isfinite(r.Step) && r.Max != r.Min && r.Step != 0.0;
}

XYRange RangeOf(double min, double max, int32_t div)
{
    XYRange r;
    r.Min = min;
    r.Max = max;
    r.Step = (max - min) / (div < 2 ? 1 : div);
    return r;
}

// The initial count of the y rule: ceil (abs (max - min) / step), 1 when that
// is 1 or less, truncated.
int CountOfYRule(const XYRange& r)
{
    // Only the distance is made absolute, so a reversed range with its negative Step counts as 1:
    // from 10 to 0 in 10 divisions the quotient is 10 / -1.
    double n = std::ceil(std::fabs(r.Max - r.Min) / r.Step);
    if (!(n > 1.0)) n = 1.0;
    return int(std::min(n, MaxMarks));
}

int CountOfXRule(const XYRange& r)
{
    // Without the absolute value the signs cancel, and the same reversed range keeps its
    // divisions: -10 / -1 = 10.
    double n = std::ceil((r.Max - r.Min) / r.Step);
    if (!(n >= 2.0)) return 1;
    return int(std::min(n, MaxMarks));
}
}  // namespace

XYRange XRangeOf(const XYGraphDesc& d) { return RangeOf(d.XMin, d.XMax, d.XDiv); }
XYRange YRangeOf(const XYGraphDesc& d) { return RangeOf(d.YMin, d.YMax, d.YDiv); }

double XYLargestLimit(const XYRange& r) { return std::max(std::fabs(r.Min), std::fabs(r.Max)); }

const char* XYLabelFormat(const XYRange& r)
{
    const double m = XYLargestLimit(r);
    // The limits -2000 and 10 give 2000 and the exponent form, as does a range whose limits are
    // both 0; exactly 1000 still prints as "%6.2f".
    if (m > 1000.0 || m < 0.001) return "%4.2E";
    return "%6.2f";
}

// Starts from the divisions asked for and halves them until the marks are far enough apart. XTicks
// on 0 to 10 in 10 divisions over 200 pixels: 200 / 10 = 20 is below 40, so n = 5 and step = 2;
// 200 / 5 = 40 is enough, and the closing mark makes 6, at 0, 2, up to 10.
XYMarks ComputeMarks(XYMarkUse use, const XYRange& r, int length, int fontHeight)
{
    XYMarks m;
    if (!Usable(r)) return m;
    double spacing = 40.0, tolerance = 1.001;
    int n = 1;
    switch (use) {
    case XYMarkUse::XTicks: n = CountOfXRule(r); break;
    case XYMarkUse::YTicks: spacing = 1.5 * fontHeight; tolerance = 1.0001; n = CountOfYRule(r); break;
    // Vertical lines are spaced along x, hence the 40 pixels, yet they are counted by the y rule.
    case XYMarkUse::VerticalGrid: tolerance = 1.00001; n = CountOfYRule(r); break;
    case XYMarkUse::HorizontalGrid: spacing = 1.5 * fontHeight; tolerance = 1.000001; n = CountOfYRule(r); break;
    }
    double step = r.Step;
    while (double(length / n) < spacing) {
        n /= 2;
        step *= 2.0;
        // Also prevents a division by zero: n = 1 halves to 0, and the loop ends before length / n
        // is computed again.
        if (n <= 2) break;
    }
    // Adds the closing mark, or one lost when an odd n was halved: 5 steps of 1 become 2 of 2, and
    // 4 < 5 adds a third mark. The tolerance lets a mark that falls on a positive Max count
    // despite rounding.
    if (n * step + r.Min < r.Max * tolerance) ++n;
    m.Count = n;
    m.Step = step;
    return m;
}

int XYPixelX(double x, double min, double max, int w) { return ToPixel((x - min) / (max - min) * w); }
// Canvas y grows downwards, so the fraction is turned over: 2.5 on 0 to 10 with h = 100 gives
// pixel 75.
int XYPixelY(double y, double min, double max, int h) { return ToPixel((1.0 - (y - min) / (max - min)) * h); }

void PaintXYPlot(WCanvas& c, int w, int h, const XYPaint& p)
{
    // The caller must have set D and a ScaleDiagram that is a valid index into Desc.
    const XYGraphDesc& sd = *p.D->Desc[p.ScaleDiagram];
    WPen grid;
    grid.Color = WRGB(192, 192, 192);
    const WPen before = c.SetPen(grid);
    const XYRange xr = XRangeOf(sd), yr = YRangeOf(sd);
    const XYMarks vm = ComputeMarks(XYMarkUse::VerticalGrid, xr, w, p.FontHeight);
    for (int j = 0; j < vm.Count; ++j) {
        // The shift by one pixel puts the line at Max on w - 1, the last column; the line at Min
        // falls on -1, outside the plot.
        const int gx = ToPixel(w * (j * vm.Step) / (xr.Max - xr.Min) - 1.0);
        c.MoveTo(gx, 0);
        c.LineTo(gx, h - 1);
    }
    const XYMarks hm = ComputeMarks(XYMarkUse::HorizontalGrid, yr, h, p.FontHeight);
    for (int j = 0; j < hm.Count; ++j) {
        const int gy = ToPixel((1.0 - j * hm.Step / (yr.Max - yr.Min)) * h - 1.0);
        c.MoveTo(0, gy);
        c.LineTo(w - 1, gy);
    }
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) {
        XYBuffer* b = p.Buffers[i];
        const XYGraphDesc& d = *p.D->Desc[i];
        // A polyline needs two points, so a buffer with a single sample draws nothing.
        if (!p.Checked[i] || !b || b->GetCount() < 2) continue;
        if (!Usable(XRangeOf(d)) || !Usable(YRangeOf(d))) continue;
        WPen pen;
        pen.Color = d.Color;
        c.SetPen(pen);
        const uint32_t n = b->GetCount();
        for (uint32_t j = 0; j < n; ++j) {
            double x = 0, y = 0;
            b->GetValues(j, x, y);
            const int px = XYPixelX(x, d.XMin, d.XMax, w), py = XYPixelY(y, d.YMin, d.YMax, h);
            if (j == 0) c.MoveTo(px, py);
            else c.LineTo(px, py);
        }
    }
    c.SetPen(before);
}

namespace {
// The font, text colour and pen set here stay on the canvas after a scale is painted.
void ScaleStyle(WCanvas& c, const XYPaint& p, const XYGraphDesc& d)
{
    c.SetFont(p.Font);
    c.SetTextColor(d.Color);
    WPen pen;
    pen.Color = d.Color;
    c.SetPen(pen);
}
}  // namespace

void PaintXScale(WCanvas& c, int w, const XYPaint& p)
{
    const XYGraphDesc& d = *p.D->Desc[p.ScaleDiagram];
    ScaleStyle(c, p, d);
    const int fh = p.FontHeight;
    if (d.IsDefined()) c.DrawText({2, 12 + fh, w - 15, fh}, d.XDesc, WDT_RIGHT | WDT_NOCLIP | WDT_SINGLELINE);
    // Ticks are offset by the same x0 as the axis line: with YScaleWidth 60 and PlotW 200, the
    // value 2 on 0 to 10 lands at 40 + 75 = 115.
    const int x0 = p.YScaleWidth + 15;
    c.MoveTo(x0, 0);
    c.LineTo(x0 + p.PlotW, 0);
    const XYRange r = XRangeOf(d);
    const XYMarks m = ComputeMarks(XYMarkUse::XTicks, r, p.PlotW, fh);
    for (int j = 0; j < m.Count; ++j) {
        const double v = r.Min + j * m.Step;
        const int px = ToPixel(p.PlotW * (v - r.Min) / (r.Max - r.Min) + x0);
        c.MoveTo(px, 0);
        c.LineTo(px, 5);
        // XFormat is applied to one double, so it must hold a conversion for just that, like the
        // formats XYLabelFormat returns.
        c.DrawText({px - 30, 8, 40, fh}, FormatStr(p.XFormat.c_str(), v), WDT_CENTER | WDT_NOCLIP | WDT_SINGLELINE);
    }
}

void PaintYScale(WCanvas& c, int w, const XYPaint& p)
{
    const XYGraphDesc& d = *p.D->Desc[p.ScaleDiagram];
    ScaleStyle(c, p, d);
    const int fh = p.FontHeight;
    if (d.IsDefined()) c.DrawText({2, fh / 2 - 4, w - 4, fh}, d.YDesc, WDT_RIGHT | WDT_NOCLIP | WDT_SINGLELINE);
    const int h = p.PlotH;
    c.MoveTo(w - 1, 25);
    c.LineTo(w - 1, h + 25);
    const XYRange r = YRangeOf(d);
    const XYMarks m = ComputeMarks(XYMarkUse::YTicks, r, h, fh);
    for (int j = 0; j < m.Count; ++j) {
        const double v = r.Min + j * m.Step;
        // Min lands at h + 25 and Max at 25, the two ends of the axis line. An unusable range
        // yields no marks, so this division is not reached.
        const int py = ToPixel(h - h * (v - r.Min) / (r.Max - r.Min) + 25.0);
        c.MoveTo(w, py);
        c.LineTo(w - 5, py);
        c.DrawText({2, py - fh / 2, w - 10, fh}, FormatStr(p.YFormat.c_str(), v),
                   WDT_RIGHT | WDT_NOCLIP | WDT_SINGLELINE);
    }
}
