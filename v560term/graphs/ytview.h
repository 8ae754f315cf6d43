// Drawing of the y-t graph: curve styles, the time scroll figures, the graph
// in both orientations and the value ruler, all on a WCanvas. Every loop here
// is bounded by the pixels it covers, and every value is clamped before it
// becomes a pixel coordinate, whatever the settings hold.
#pragma once

#include <cstdint>

#include "v560term/graphs/graphdata.h"
#include "v560term/graphs/YtSamples.h"
#include "wlib/canvas.h"

class CurveStyles {
public:
    CurveStyles();
    WPen GetPen(int i) const;
    int GetIcon(int i) const;
    WColor GetColor(int i) const;
    void SetColor(int i, WColor c);

private:
    WColor Colors[MaxYtGraphs];
    int Icons[MaxYtGraphs];
};

// A double as a pixel coordinate: truncated, NaN and overflow clamped.
int ToPixel(double v);
// A ruler label: "%1.4E".
WString RulerLabel(double v);

struct YtScroll {
    int32_t MaxStart = 0;
    int32_t ScrollRange = 1;
    bool Enabled = false;
    int Page = 1;
    int Line = 1;
    int Position = 0;
};
// The time scroll bar for a ring of bufSize samples with pageSamples a page;
// position is the bar's current one.
YtScroll ComputeScroll(uint32_t bufSize, uint32_t pageSamples, uint32_t heldCount, int position);
uint32_t FirstVisibleSample(int position, int32_t scrollRange, int32_t maxStart);
// Samples a page: ceil(TimePerPage / CycleTime) + 1, bounded.
uint32_t PageSamplesFor(double timePerPage, double cycleTime);

// What one paint needs besides the canvas.
struct YtPaint {
    const YtSamples* S = nullptr;
    const YtGraphData* D = nullptr;
    const CurveStyles* Styles = nullptr;
    bool Checked[MaxYtGraphs] = {};
    uint32_t Start = 0;
    int32_t MaxStart = 0;
    uint32_t PageSamples = 1;
    int ScaleChannel = 0;
};

// Paints the graph into the frame's rectangle (0, 0, w, h); returns the text
// of the time offset of the view's newest edge ("t - %.2f s").
WString PaintYtGraph(WCanvas& c, int w, int h, bool horizontal, const YtPaint& p);
// Paints the value ruler of the scale channel: at the left (horizontal) or at the top.
void PaintYtRuler(WCanvas& c, int w, int h, bool horizontal, const YtPaint& p, WColor background);
// min, max and step of a curve's scale (one division when YDiv is below 2).
void GetCurveScale(const YtGraphDesc& d, double& min, double& max, double& step);
