// Drawing of the x-y plot: the label formats and sizes of the two scales, the
// marks of an axis (ticks and grid lines), the grid with the polyline, and the
// x and y scales, all on a WCanvas. A flat or broken axis range gives no marks
// and no curve along that axis, and every value is clamped before it becomes
// a pixel coordinate, whatever the settings hold.
#pragma once

#include <cstdint>
#include <vector>

#include "v560term/graphs/graphdata.h"
#include "v560term/graphs/xybuffer.h"
#include "wlib/canvas.h"

// min, max and step of an axis: step = (max - min) / div, div below 2 taken as 1.
struct XYRange {
    double Min = 0.0;
    double Max = 1.0;
    double Step = 0.1;
};
XYRange XRangeOf(const XYGraphDesc& d);
XYRange YRangeOf(const XYGraphDesc& d);

// The label format of an axis: "%4.2E" when the larger absolute limit is above
// 1000 or below 0.001, else "%6.2f".
const char* XYLabelFormat(const XYRange& r);
// The larger absolute limit of the range.
double XYLargestLimit(const XYRange& r);

enum class XYMarkUse { XTicks, YTicks, VerticalGrid, HorizontalGrid };
// The marks of an axis of length pixels: Count values Min + j x Step.
struct XYMarks {
    int Count = 0;
    double Step = 0.0;
};
// fontHeight: the height of the window's font (the y spacing is 1.5 of it).
XYMarks ComputeMarks(XYMarkUse use, const XYRange& r, int length, int fontHeight);

// What one paint of the plot or of a scale needs.
struct XYPaint {
    const XYGraphData* D = nullptr;
    XYBuffer* Buffers[MaxXYGraphs] = {};
    bool Checked[MaxXYGraphs] = {};
    int ScaleDiagram = 0;
    WString Font;
    int FontHeight = 13;
    int YScaleWidth = 60;
    WString XFormat = "%6.2f";
    WString YFormat = "%6.2f";
    int PlotW = 0;   // size of the plot frame's client area
    int PlotH = 0;
};

// Grid and curves into the plot's rectangle (0, 0, w, h).
void PaintXYPlot(WCanvas& c, int w, int h, const XYPaint& p);
// The x scale below the plot and the y scale to its left, in frames w wide.
void PaintXScale(WCanvas& c, int w, const XYPaint& p);
void PaintYScale(WCanvas& c, int w, const XYPaint& p);

// The pixel of a value along an axis of length pixels (x: left to right,
// y: bottom to top), as the curve places it.
int XYPixelX(double x, double min, double max, int w);
int XYPixelY(double y, double min, double max, int h);
