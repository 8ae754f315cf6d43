// The x-y plot window of the graph tab: the (x, y) pairs left over by the y-t
// window as one polyline over a grid with an x and a y scale, the diagram's
// row (show/hide and title), and the local and remote settings sets with the
// buffer size dialog and the export.
#pragma once

#include <memory>

#include "v560term/graphs/FormGraphWindow.h"
#include "v560term/graphs/graphdata.h"
#include "v560term/graphs/xybuffer.h"
#include "v560term/graphs/xyview.h"
#include "wlib/bars.h"
#include "wlib/canvas.h"
#include "wlib/thread.h"
#include "wlib/window.h"
#include "wlib/winextra.h"

class FormPlotWindow : public WForm {
public:
    FormPlotWindow();
    ~FormPlotWindow() override;

    // The graph tab and the link (the same services the y-t window uses).
    void SetHost(GraphWindowHost* host) { Host = host; }
    bool Create(WWindow* parent = nullptr) override;

    // Intake: one (x, y) pair a defined diagram; the returned text is empty.
    WString AddDataLine(const WString& line);
    // "XData;YData;" of each defined diagram of the active set.
    WString GetGraphRequest() const;
    void Clear();
    bool CopyToClipboard(bool withScales);

    // Settings sets and export.
    void SetLinkState(bool connected, uint32_t ifVersion);
    void LoadRemote(bool activate);
    void SaveRemote();
    void SetActive(XYGraphData* set, bool force);
    bool IsRemoteValid() const { return RemoteValid; }
    bool IsLocalActive() const;
    void EditBufferSizes();
    bool Export(const WString& path);

    // What the window holds for the user, taken over by a page made anew
    // (floating or docking the graph tab) from the page it replaces.
    struct State {
        std::unique_ptr<XYGraphData> Local, Remote;
        bool RemoteActive = false;
        bool RemoteValid = false;
        std::unique_ptr<XYBuffer> Buffers[MaxXYGraphs];
        uint32_t LinesReceived = 0;
        int ScaleDiagram = 0;
    };
    // Hands the sets and the recording over; the window is left with empty
    // default sets, saves no local set at its end and is about to go.
    State TakeState();
    void SetState(State&& state);
    // Whether `set` can show the held pairs: the same diagrams with the same
    // ring sizes.
    bool Records(const XYGraphData& set) const;

    void ApplySettings(bool relayout);
    void UpdateBuffers();
    void ClearBuffers();
    void Layout();
    void UpdateRows();
    void DefineDiagram(int i);
    void SetScaleDiagram(int i);
    // The popup of the scale frames, as it is built before it opens.
    void BuildScalePopup(WPopupMenu& menu) const;

    // Paints as the frames show them (also for pixel probes).
    void RenderPlot(WBitmap& target);
    void RenderXScale(WBitmap& target);
    void RenderYScale(WBitmap& target);
    // The repaint timer's test: true when it invalidated the plot.
    bool RepaintTick();

    XYGraphData* GetLocalData() const { return LocalData.get(); }
    XYGraphData* GetRemoteData() const { return RemoteData.get(); }
    XYGraphData* GetActiveData() const { return GData; }
    XYBuffer* GetBuffer(uint32_t i) const { return i < MaxXYGraphs ? Buffers[i].get() : nullptr; }
    uint32_t GetLinesReceived() const { return LinesReceived; }
    uint32_t GetLinesPainted() const { return LinesPainted; }
    const WString& GetXFormat() const { return XFormat; }
    const WString& GetYFormat() const { return YFormat; }
    int GetYScaleWidth() const { return YScaleWidth; }
    int GetXScaleHeight() const { return XScaleHeight; }
    WRect GetPlotRect() const { return PlotRect; }

    // Controls.
    WPictureBox* frame_plot = nullptr;
    WPictureBox* frame_xscale = nullptr;
    WPictureBox* frame_yscale = nullptr;
    WCheckBox* checkbox[6] = {};
    WTextBox* textb[6] = {};
    WGroupBox* groupb_Settings = nullptr;
    WOptionButton* optb_SLocal = nullptr;
    WOptionButton* optb_SRemote = nullptr;

protected:
    void CreateControls() override;
    void BindEvents() override;

private:
    void InitRows();
    void UpdateScaleSizes();
    XYPaint MakePaint() const;
    void ShowScalePopup(WWindow& from);

    GraphWindowHost* Host = nullptr;
    int XScaleHeight = 26;
    WString XFormat = "%6.2f";
    int YScaleWidth = 60;
    WString YFormat = "%6.2f";
    std::unique_ptr<XYGraphData> LocalData;
    std::unique_ptr<XYGraphData> RemoteData;
    XYGraphData* GData = nullptr;
    bool RemoteValid = false;
    bool HandedOver = false;
    std::unique_ptr<XYBuffer> Buffers[MaxXYGraphs];
    uint32_t LinesReceived = 0;
    uint32_t LinesPainted = 0;
    int ScaleDiagram = 0;
    WRect PlotRect;
    WCriticalSection CS;
    WTimer RepaintTimer;
    std::unique_ptr<WResizeWatch> Resize;
    std::unique_ptr<WPopupMenu> Popup;
};
