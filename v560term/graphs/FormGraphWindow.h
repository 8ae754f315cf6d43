// The y-t graph window: six channels against time with a trigger, the graph
// in two orientations, the data list, and the local and remote settings sets.
#pragma once

#include <memory>

#include "v560term/graphs/graphdata.h"
#include "v560term/graphs/YtSamples.h"
#include "v560term/graphs/ytview.h"
#include "wlib/bars.h"
#include "wlib/canvas.h"
#include "wlib/WScrollBar.h"
#include "wlib/window.h"
#include "wlib/winextra.h"

// What the window needs of the graph tab and of the controller link.
class GraphWindowHost {
public:
    virtual ~GraphWindowHost() = default;
    virtual bool IsLinkConnected() = 0;
    // The graph stop (string command 11000 with an empty text); false when it failed.
    virtual bool SendGraphStop() = 0;
    // Sends the graph request again (a curve's data item changed).
    virtual void SendGraphRequest() = 0;
    // The private temporary folder of the program, with its trailing '/'.
    virtual WString GetTempFolder() = 0;
    virtual void LinkCut() = 0;
    // Controller files: the link results (0 ok) of a read without progress
    // window or error box and of a write with both.
    virtual int ReadFile(const WString& hostFile, const WString& controllerFile) = 0;
    virtual int WriteFile(const WString& hostFile, const WString& controllerFile) = 0;
    virtual uint32_t GetReplyError() = 0;
    virtual WString GetErrorText(int code) = 0;
    // A read of a controller file failed with the link result code; text is
    // what its box says. By default the box, over owner, and the link is cut.
    virtual void ReadFailed(WWindow* owner, int code, const WString& text);
    // The graph stop before a switch of sets failed. By default a box over
    // owner says so.
    virtual void StopFailed(WWindow* owner);
};

class FormGraphWindow : public WForm {
public:
    FormGraphWindow();
    ~FormGraphWindow() override;

    void SetHost(GraphWindowHost* host) { Host = host; }
    bool Create(WWindow* parent = nullptr) override;

    // Sample model (intake and trigger).
    WString AddDataLine(const WString& line);
    WString GetGraphRequest() const { return Model.GetGraphRequest(); }
    void Clear();
    void ResetTrigger();
    void ApplySettings(bool force);

    // Display.
    void ShowGraph(bool show);
    void SetHorizontal(bool horizontal);
    void Layout();
    void DefineGraph(int idx);
    void EditTimebase();
    void EditTrigger();
    WString GetCurveTitle(int idx) const;
    void GetScale(double& min, double& max, double& step) const;
    uint32_t FirstVisibleSample() const;
    // Paints the graph or the ruler as the frames show them (also for pixel probes).
    void RenderGraph(WBitmap& target);
    void RenderRuler(WBitmap& target);
    void AddListRows();
    // Copies the window (whole) or the graph alone to the clipboard as a bitmap.
    bool CopyToClipboard(bool whole);
    void SetScaleChannel(int channel);

    // Settings sets and export.
    void SetLinkState(bool connected, uint32_t ifVersion);
    void LoadRemoteSettings(bool activate);
    void SaveSettings();
    void SetActiveSettings(YtGraphData* set, bool force);
    bool IsLocalActive() const;
    bool IsRemoteValid() const { return RemoteValid; }
    bool ExportData(const WString& path);

    // What the window holds for the user: a page made anew (floating or
    // docking the graph tab) takes it over from the page it replaces instead
    // of starting empty and reading the controller again.
    struct State {
        std::unique_ptr<YtGraphData> Local, Remote;
        bool RemoteActive = false;
        bool RemoteValid = false;
        std::unique_ptr<YtSamples> Samples;
        WVector<WVector<WString>> Rows;   // the data list as shown
        int TopRow = 0;                    // and as it is scrolled
        bool Horizontal = true;
        bool GraphVisible = true;
        int ScaleChannel = 0;
        int HPosition = 0, VPosition = 0;
    };
    // Hands the sets, the recording and the view over; the window is left
    // with empty default sets and no samples, and is about to go.
    State TakeState();
    void SetState(State&& state);

    YtGraphData* GetLocalData() const { return LocalData.get(); }
    YtGraphData* GetRemoteData() const { return RemoteData.get(); }
    YtGraphData* GetActiveData() const { return GData; }
    YtSamples& GetModel() { return Model; }
    uint32_t GetPageSamples() const { return PageSamples; }
    int32_t GetMaxStart() const { return MaxStart; }
    int32_t GetScrollRange() const { return ScrollRange; }
    bool IsHorizontal() const { return Horizontal; }
    bool IsGraphVisible() const { return GraphVisible; }
    WScrollBar* GetTimeBar() const { return Horizontal ? hscroll_1.get() : vscroll_1.get(); }

    // Controls.
    WPictureBox* frame_graph = nullptr;
    WPictureBox* frame_ruler = nullptr;
    WCheckBox* checkbox[MaxYtGraphs] = {};
    WTextBox* textb[MaxYtGraphs] = {};
    WLabel* label_TimeStart = nullptr;
    WListView* lv_1 = nullptr;
    WLabel* label_CycleTime = nullptr;
    WLabel* label_TimeSep = nullptr;
    WLabel* label_TimePage = nullptr;
    WLabel* label_TrigChannel = nullptr;
    WLabel* label_TrigState = nullptr;
    WCommandButton* cb_TrigReset = nullptr;
    WCommandButton* cb_TrigStop = nullptr;
    WCommandButton* cb_TrigStart = nullptr;
    WCommandButton* cb_TrigEdit = nullptr;
    WCommandButton* cb_EditTimebase = nullptr;
    WOptionButton* optb_SLocal = nullptr;
    WOptionButton* optb_SRemote = nullptr;
    std::unique_ptr<WScrollBar> vscroll_1, hscroll_1;

protected:
    void CreateControls() override;
    void BindEvents() override;

private:
    void UpdateScrollBars();
    void RebuildList();
    void StopTimers();
    void StartTimers();
    void UpdateTrigChannelLabel(bool force, bool& changed);
    YtPaint MakePaint() const;
    void ShowScalePopup(WWindow& from);
    // Makes `set` the active one without the graph stop; the recording stays
    // when the set asks for what it holds, unless `clear`.
    void ActivateSet(YtGraphData* set, bool clear);

    GraphWindowHost* Host = nullptr;
    int RulerWidth = 60;
    WString NumberFormat = "%1.4E";
    std::unique_ptr<YtGraphData> LocalData;
    std::unique_ptr<YtGraphData> RemoteData;
    YtGraphData* GData = nullptr;
    bool RemoteValid = false;
    YtSamples Model;
    uint32_t PageSamples = 101;
    int ScaleChannel = 0;
    int32_t MaxStart = 1;
    int32_t ScrollRange = 10000;
    bool Horizontal = true;
    CurveStyles Styles;
    bool GraphVisible = true;
    WTimer ListTimer;
    WTimer PaintTimer;
    std::unique_ptr<WResizeWatch> Resize;
    std::unique_ptr<WPopupMenu> Popup;
};
