#include "v560term/graphs/ytview.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "wlib/palette.h"
#include "wlib/window.h"

namespace {
constexpr double PixelLimit = 1e6;

// (v - lo) / (hi - lo), with a flat range treated as one unit.
double Fraction(double v, double lo, double hi)
{
    const double span = hi - lo;
    if (!(span != 0) || !std::isfinite(span)) return v - lo;
    return (v - lo) / span;
}

// The phase of a time grid: t0 modulo step, or step when that is 0.
double Phase(double t0, double step)
{
    double off = t0 - std::floor(t0 / step) * step;
    if (!(off > 0)) off = step;
    return off;
}

// A step that keeps a loop over an axis of pixels pixels within pixels + 2 turns.
double AtLeastAPixel(double step, double axisTime, int pixels)
{
    const double minimum = axisTime / std::max(pixels, 1);
    return step < minimum ? minimum : step;
}
}  // namespace

// ---- styles -----------------------------------------------------------------------

CurveStyles::CurveStyles()
{
    static constexpr int colours[MaxYtGraphs] = {6, 4, 3, 5, 12, 7};
    static constexpr int icons[MaxYtGraphs] = {129, 126, 130, 127, 128, 131};
    for (uint32_t i = 0; i < MaxYtGraphs; ++i) {
        Colors[i] = wlib::Palette16[colours[i]];
        Icons[i] = icons[i];
    }
}

WPen CurveStyles::GetPen(int i) const
{
    WPen p;
    p.Color = GetColor(i);
    return p;
}

int CurveStyles::GetIcon(int i) const { return i >= 0 && i < int(MaxYtGraphs) ? Icons[i] : 0; }
WColor CurveStyles::GetColor(int i) const { return i >= 0 && i < int(MaxYtGraphs) ? Colors[i] : 0; }

void CurveStyles::SetColor(int i, WColor c)
{
    if (i >= 0 && i < int(MaxYtGraphs)) Colors[i] = c;
}

int ToPixel(double v)
{
    if (std::isnan(v)) return int(-PixelLimit);
    return int(std::trunc(std::clamp(v, -PixelLimit, PixelLimit)));
}

WString RulerLabel(double v) { return WString::Sprintf("%1.4E", v); }

// ---- scrolling ----------------------------------------------------------------------

uint32_t PageSamplesFor(double timePerPage, double cycleTime)
{
    if (!(cycleTime > 0) || !(timePerPage > 0)) return 2;
    const double s = std::ceil(timePerPage / cycleTime) + 1;
    return s < double(YtSamples::MaxBufSize) ? uint32_t(s) : YtSamples::MaxBufSize + 1;
}

YtScroll ComputeScroll(uint32_t bufSize, uint32_t pageSamples, uint32_t heldCount, int position)
{
    YtScroll r;
    if (bufSize - 1 < pageSamples) {   // unsigned, as the ring size is at least 1
        r.MaxStart = 0;
        r.ScrollRange = 1;
        r.Enabled = false;
        r.Position = 0;   // the whole ring is one page: the view starts at its first slot
        return r;
    }
    r.MaxStart = int32_t(bufSize - pageSamples);
    r.ScrollRange = r.MaxStart < 65000 ? r.MaxStart
                                       : int32_t(std::trunc(r.MaxStart / std::ceil(r.MaxStart / 65000.0)));
    r.Enabled = true;
    r.Page = std::max(1, int(std::trunc(r.ScrollRange / 10.0 + 0.5)));
    r.Line = std::max(1, int(std::trunc(double(r.ScrollRange) * pageSamples / (r.MaxStart + 1.0))));
    r.Position = position > r.ScrollRange || heldCount == 0 ? r.ScrollRange : position;
    return r;
}

uint32_t FirstVisibleSample(int position, int32_t scrollRange, int32_t maxStart)
{
    if (scrollRange <= 0) return 0;
    return uint32_t(std::trunc(double(position) / scrollRange * (maxStart + 1.0)));
}

void GetCurveScale(const YtGraphDesc& d, double& min, double& max, double& step)
{
    min = d.YMin;
    max = d.YMax;
    step = (max - min) / (d.YDiv < 2 ? 1 : d.YDiv);
}

// ---- graph ------------------------------------------------------------------------------

WString PaintYtGraph(WCanvas& c, int w, int h, bool horizontal, const YtPaint& p)
{
    const YtSamples& s = *p.S;
    const YtGraphData& d = *p.D;
    const double cycle = s.CycleTime > 0 ? s.CycleTime : 1;
    const double page = s.TimePerPage > 0 ? s.TimePerPage : 1;
    const double sep = s.TimePerSep > 0 ? s.TimePerSep : page;
    const int64_t bufSize = s.BufSize;
    const int64_t start = p.Start;
    const int64_t end = std::min<int64_t>(start + p.PageSamples, bufSize);

    c.FillRect({0, 0, w, h}, wlib::Palette16[8]);
    // Time axis length L, value axis from lo to hi (pixels).
    int L = horizontal ? w : h;
    if (start == p.MaxStart) {
        L -= 25;
        c.SetPen(WPen{0, 1});
        if (horizontal) {
            c.MoveTo(L + 1, 0);
            c.LineTo(L + 1, h);
        } else {
            c.MoveTo(0, L + 1);
            c.LineTo(w, L + 1);
        }
    }
    const int across = horizontal ? h : w;       // extent of the value axis
    const int P = across - 60;                   // value axis in pixels
    // Time position t seconds before the newest edge, value v as a fraction of the axis.
    auto timePix = [&](double off) { return ToPixel((1 - off / page) * L); };
    auto valuePix = [&](double frac) {
        return horizontal ? (across - 30) - ToPixel(frac * P) : 30 + ToPixel(frac * P);
    };
    auto line = [&](int t1, int v1, int t2, int v2) {
        if (horizontal) {
            c.MoveTo(t1, v1);
            c.LineTo(t2, v2);
        } else {
            c.MoveTo(v1, t1);
            c.LineTo(v2, t2);
        }
    };

    const bool waits = s.TriggerWaits();
    const double t0 = s.SampleCount > 1 && !waits ? double(int64_t(s.SampleCount) - 1 - bufSize + end) * cycle : 0.0;

    WPen grid;
    grid.Color = wlib::Palette16[10];
    c.SetPen(grid);
    WBrush none;
    none.Null = true;
    c.SetBrush(none);

    // Time grid: one line per division, phased on the recording's time.
    {
        const double step = AtLeastAPixel(sep, page, L);
        for (double off = Phase(t0, step); off <= page; off += step) {
            const int x = timePix(off);
            if (x < 0) break;
            line(x, 30, x, across - 30);
        }
    }
    // Circles on every k-th division, at least 50 pixels apart.
    {
        const double pixPerSep = sep / page * L;
        double k = pixPerSep > 0 ? std::ceil(50 / pixPerSep) : 1;
        if (!(k > 1)) k = 1;
        const double step = AtLeastAPixel(k * sep, page, L);
        for (double off = Phase(t0, step); off <= page; off += step) {
            const double x = (page - off) / page * L - 7;
            if (!(x >= 0)) break;
            const int xi = ToPixel(x);
            if (horizontal) {
                c.Ellipse(xi, 8, xi + 14, 22);
                c.Ellipse(xi, h - 22, xi + 14, h - 8);
            } else {
                c.Ellipse(8, xi, 22, xi + 14);
                c.Ellipse(w - 22, xi, w - 8, xi + 14);
            }
        }
    }
    // Value grid of the scale channel.
    {
        const int ch = std::clamp(p.ScaleChannel, 0, int(MaxYtGraphs) - 1);
        double min, max, step;
        GetCurveScale(*d.Desc[ch], min, max, step);
        if (step > 0 && max > min) {
            const double lines = std::min(std::ceil((max - min) / step), double(std::max(P, 0) + 1));
            for (int i = 0; i < int(lines); ++i) {
                const double v = min + i * step;
                if (!(v < max)) break;
                const int y = valuePix(Fraction(v, min, max));
                line(0, y, L, y);
            }
        }
        const int closing = horizontal ? 30 : w - 30;
        line(0, closing, L, closing);
    }
    // Trigger level, dashed in the trigger channel's colour.
    const int trig = d.Trigger->ChannelId;
    if (s.TrigEnabled && trig >= 0 && trig < int(MaxYtGraphs) && d.Desc[trig]->IsDefined()) {
        WPen dashed = p.Styles->GetPen(trig);
        dashed.Dashed = true;
        c.SetPen(dashed);
        const YtGraphDesc& td = *d.Desc[trig];
        const int y = valuePix(Fraction(d.Trigger->Level, td.YMin, td.YMax));
        line(0, y, L, y);
    }

    // Thinning: drawn samples lie at least a tenth of a pixel apart.
    const double pixPerSample = L / (page / cycle);
    double thin = pixPerSample > 0 ? std::floor(0.1 / pixPerSample) : 1;
    const int64_t stride = thin > 1 ? int64_t(std::min(thin, 1e9)) : 1;

    const double back = start + int64_t(p.PageSamples) <= bufSize ? double(bufSize - (start + p.PageSamples)) * cycle : 0;
    WString timeText = WString::Sprintf("t - %.2f s", back);

    int64_t last = end - (bufSize - int64_t(s.HeldCount) + 1);
    if (last < 0 || last >= bufSize) last = bufSize - 1;
    if (last > int64_t(s.HeldCount)) return timeText;

    for (uint32_t i = 0; i < MaxYtGraphs; ++i) {
        if (!p.Checked[i]) continue;
        const YtGraphDesc& cd = *d.Desc[i];
        YBuffer& b = *s.Buffers[i];
        c.SetPen(p.Styles->GetPen(int(i)));
        const int64_t count = b.GetCount();
        double t = 0;
        bool first = true;
        for (int64_t idx = last; idx >= 0 && idx < count; idx -= stride, t += stride * cycle) {
            double v;
            b.GetValue(uint32_t(idx), v);
            const int tp = timePix(t);
            const int vp = valuePix(Fraction(v, cd.YMin, cd.YMax));
            const int x = horizontal ? tp : vp, y = horizontal ? vp : tp;
            if (first) {
                c.MoveTo(x, y);
                if (start == p.MaxStart) {
                    // The curve's marker: a small box in its colour with its corner at the point.
                    c.Rectangle(x, y, x + 7, y + 7);
                    c.MoveTo(x, y);
                }
                first = false;
                if (waits) break;
            } else {
                c.LineTo(x, y);
            }
            if (tp < 0) break;
        }
    }
    return timeText;
}

// ---- ruler ---------------------------------------------------------------------------

namespace {
// The least room between two labels of the top ruler, in pixels.
constexpr int LabelGap = 8;
}  // namespace

void PaintYtRuler(WCanvas& c, int w, int h, bool horizontal, const YtPaint& p, WColor background)
{
    c.FillRect({0, 0, w, h}, background);
    const int ch = std::clamp(p.ScaleChannel, 0, int(MaxYtGraphs) - 1);
    const YtGraphDesc& d = *p.D->Desc[ch];
    c.SetPen(p.Styles->GetPen(ch));
    c.SetTextColor(p.Styles->GetColor(ch));
    double min, max, step;
    GetCurveScale(d, min, max, step);
    const int fh = std::max(c.TextHeight(), 1);
    const WString desc = d.IsDefined() ? d.YDesc : WString();
    // Divisions: bounded by the pixels of the axis.
    const int axis = horizontal ? h - 60 : w - 60;
    double nd = step != 0 ? std::trunc(std::fabs(max - min) / step) : 1;
    if (!(nd >= 1)) nd = 1;
    int n = int(std::min(nd, double(std::max(axis, 1))));
    if (nd > n) step = (max - min) / n;
    // Across, the labels stand side by side: their spacing must hold the
    // widest of them (measured; the sign and the exponent vary) and a gap,
    // and never less than 40 pixels.
    int labelW = 0;
    if (!horizontal)
        for (double v : {min, max, -std::max(std::fabs(min), std::fabs(max))})
            labelW = std::max(labelW, c.TextWidth(RulerLabel(v)));
    const double room = horizontal ? 1.5 * fh : std::max(40, labelW + LabelGap);
    const int extent = horizontal ? h - 30 : w - 30;
    while (extent / n < room) {
        n /= 2;
        step *= 2;
        if (n < 3) break;
    }
    if (n < 1) n = 1;
    if (max * 1.00001 > n * step + min) n = n + 1;
    if (horizontal) {
        c.MoveTo(w - 10, 30);
        c.LineTo(w - 10, h - 30);
        c.DrawText({0, 0, w, fh}, desc, WDT_CENTER | WDT_SINGLELINE);
        // Where the halving stopped before the labels fit (a low ruler), a
        // label that would run into the one below it is left out.
        int freeAbove = INT_MAX;
        for (int i = 0; i < n; ++i) {
            const double v = min + i * step;
            const int y = (h - 30) - ToPixel(Fraction(v, min, max) * (h - 60));
            c.MoveTo(w - 20, y);
            c.LineTo(w - 10, y);
            if (y + fh / 2 + 1 > freeAbove) continue;
            c.DrawText({2, y - fh / 2 - 1, w - 27, fh + 2}, RulerLabel(v), WDT_RIGHT | WDT_VCENTER | WDT_SINGLELINE);
            freeAbove = y - fh / 2 - 1;
        }
    } else {
        c.MoveTo(30, h - 10);
        c.LineTo(w - 30, h - 10);
        c.DrawText({0, 0, w, fh}, desc, WDT_RIGHT | WDT_SINGLELINE);
        // Where the halving stopped before the labels fit (a narrow ruler),
        // a label that would run into the one before it is left out.
        const int boxW = std::max(60, labelW + 2);
        int freeFrom = INT_MIN;
        for (int i = 0; i <= n; ++i) {
            const double v = min + i * step;
            const int x = 30 + ToPixel(Fraction(v, min, max) * (w - 60));
            c.MoveTo(x, h - 10);
            c.LineTo(x, h - 5);
            const WString label = RulerLabel(v);
            const int tw = c.TextWidth(label);
            if (x - tw / 2 < freeFrom) continue;
            c.DrawText({x - boxW / 2, h - 12 - fh, boxW, fh}, label, WDT_CENTER | WDT_SINGLELINE);
            freeFrom = x - tw / 2 + tw + LabelGap;
        }
    }
}
