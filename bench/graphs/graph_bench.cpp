// The y-t graph at 1 kHz: lines of 8 fields (6 channels, 2 left over for the
// x-y window), CycleTime 0.001 s and 100 s held (100,000 samples a channel).
// Prints the intake cost per line and the time of one full repaint of an
// 800 x 400 graph with its ruler, and the share of the GUI thread they take
// together (1000 lines and 10 repaints a second); the target is below 25 %.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "v560term/graphs/ytview.h"
#include "virko/stdoutcheck.h"
#include "wlib/window.h"

namespace {
using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }
}  // namespace

int main(int argc, char** argv)
{
    HoldClosedStandardStreams();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    WApplication gui(argc, argv);

    YtGraphData data;
    data.CycleTime = 0.001;
    data.TimeTotal = 100;
    for (uint32_t i = 0; i < MaxYtGraphs; ++i) {
        data.Desc[i]->YData = WString::Sprintf("v%u", i);
        data.Desc[i]->YMin = -1.5;
        data.Desc[i]->YMax = 1.5;
    }
    YtSamples model;
    model.SetData(&data);
    model.ApplyTimes(true);
    model.ApplyTrigger(true);

    // Lines as the controller sends them, prepared beforehand.
    const int distinct = 1000;
    std::vector<WString> lines;
    for (int n = 0; n < distinct; ++n) {
        std::string l;
        for (int f = 0; f < 8; ++f) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.6f;", ((n * 7 + f * 131) % 2001 - 1000) / 1000.0);
            l += buf;
        }
        lines.push_back(WString(l));
    }

    const int total = 300000;   // 300 s of samples: the rings are full and wrap
    const auto t0 = Clock::now();
    size_t leftover = 0;
    for (int n = 0; n < total; ++n) leftover += model.AddDataLine(lines[size_t(n % distinct)]).size();
    const double intake = Seconds(t0, Clock::now()) / total;

    CurveStyles styles;
    YtPaint p;
    p.S = &model;
    p.D = &data;
    p.Styles = &styles;
    for (bool& c : p.Checked) c = true;
    p.PageSamples = PageSamplesFor(model.TimePerPage, model.CycleTime);
    const YtScroll sc = ComputeScroll(model.BufSize, p.PageSamples, model.HeldCount, 1 << 30);
    p.MaxStart = sc.MaxStart;
    p.Start = FirstVisibleSample(sc.Position, sc.ScrollRange, sc.MaxStart);

    const int repaints = 20;
    double best = 1e9;
    for (int r = 0; r < repaints; ++r) {
        const auto a = Clock::now();
        WBitmap graph(800, 400), ruler(100, 400);
        {
            WCanvas c(graph);
            PaintYtGraph(c, 800, 400, true, p);
        }
        {
            WCanvas c(ruler);
            PaintYtRuler(c, 100, 400, true, p, WRGB(240, 240, 240));
        }
        const double t = Seconds(a, Clock::now());
        if (t < best) best = t;
    }

    const double share = 1000 * intake + 10 * best;
    std::printf("lines: %d of 8 fields, %u samples a channel held, %zu bytes handed on\n", total, model.HeldCount,
                leftover);
    std::printf("intake per line: %.2f us\n", intake * 1e6);
    std::printf("full repaint (800 x 400 graph and ruler, %u samples a page): %.2f ms of the 100 ms budget\n",
                p.PageSamples, best * 1e3);
    std::printf("GUI thread share at 1 kHz with 10 repaints a second: %.1f %% (target below 25 %%): %s\n",
                share * 100, share < 0.25 ? "met" : "NOT met");
    return share < 0.25 ? 0 : 1;
}
